// XML documents: parsing and its errors, typed attributes, selection, building, the text dump,
// transforms, schemas, SAX, XML errors, and that a document reads nothing it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComError.h"
#include "KXDOM.h"
#include "KXSAX.h"
#include "KXStringPrint.h"
#include "KXXMLError.h"
#include "TempFolder.h"
#include "TextChecks.h"

namespace {

// Exercises the XML classes through small documents held in the code or written to a temporary
// folder, and checks results, error codes and lifetimes. Loaded parses a text and records a test
// failure with the parser's reason if that fails, so the tests can go straight to the tree. Raised
// turns a thrown ComError into its HRESULT, so that failing calls can be compared like values.
// Parse faults do not come that way: Load returns false and leaves the details in
// GetLastParseError. The SAX tests collect hook calls as strings and compare the whole sequence.
KXDOMDocument Loaded(const KXString& text) {
    KXDOMDocument document = KXDOMDocument::Create();
    EXPECT_TRUE(document.Load(text, false)) << document.GetLastParseError().GetReason().AsUTF8();
    return document;
}

// The HRESULT that the call raises, or S_OK when it raises nothing.
template <class Call>
HRESULT Raised(Call call) {
    // Just ComError is caught here. An exception of another type leaves the call and fails the
    // test, so S_OK means that nothing at all was thrown.
    try {
        call();
    } catch (const orvcom::ComError& error) {
        // Each error that passes through here must also carry a description, so every test that
        // expects an HRESULT from Raised checks this as well.
        EXPECT_FALSE(error.Description().empty());
        return error.Error();
    }
    return S_OK;
}

TEST(KXDOMDocument, MalformedTextGivesAParseError) {
    KXDOMDocument document = Loaded(u"<ok/>");
    EXPECT_EQ(document.GetLastParseError().GetErrorCode(), 0);
    // The end tag of order arrives while line is still open, which is the mismatch. It stands on
    // the second line, and the checks on position and source text below depend on that.
    EXPECT_FALSE(document.Load(u"<order>\n  <line></order>", false));
    const KXDOMParseError error = document.GetLastParseError();
    EXPECT_NE(error.GetErrorCode(), 0);
    EXPECT_LT(error.GetErrorCode(), 0);
    EXPECT_EQ(error.GetLine(), 2);
    EXPECT_GT(error.GetLinePosition(), 0);
    // The file position counts from 0 and the line position from 1. The first line, "<order>" and
    // its newline, takes 8 characters, so a fault at line position 3 would be at file position 8 +
    // 3 - 1 = 10.
    EXPECT_EQ(error.GetFilePosition(), 8 + error.GetLinePosition() - 1);
    EXPECT_TRUE(Holds(error.GetReason().AsUTF8(), "mismatch")) << error.GetReason().AsUTF8();
    EXPECT_EQ(error.GetSourceText(), u"  <line></order>");
    // A failed load leaves the document empty.
    EXPECT_FALSE(document.GetRootElement().IsValid());

    // In order: no text, an element left open, a wrong end tag, no element at all, an attribute
    // given twice, a prefix without a namespace, and two root elements. The same document object
    // is loaded again each time, so a failed load must not stop the next one from reporting its
    // own error.
    for (const char16_t* text : {u"", u"<a>", u"<a></b>", u"text", u"<a x='1' x='2'/>", u"<p:a/>", u"<a/><b/>"}) {
        EXPECT_FALSE(document.Load(text, false)) << KXString(text).AsUTF8();
        EXPECT_NE(document.GetLastParseError().GetErrorCode(), 0);
    }
    // A text's own encoding declaration is not its encoding.
    KXDOMDocument declared = Loaded(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00e9\u4e2d</a>");
    EXPECT_EQ(declared.GetRootElement().GetText(), u"\u00e9\u4e2d");
}

TEST(KXDOMElement, TypedAttributes) {
    const KXDOMElement order = Loaded(u"<order id=' 7 ' paid='true' name=' x ' code='abc' f='1.5'/>").GetRootElement();
    // Blanks around a number do not matter. A missing attribute reads as 0, false or an empty
    // string, while one that is present but cannot be converted raises DISP_E_TYPEMISMATCH, so
    // callers can tell bad data from absent data but not absent data from a zero.
    EXPECT_EQ(order.GetAttrAsInteger(u"id"), 7);
    EXPECT_EQ(order.GetAttrAsInteger(u"missing"), 0);
    EXPECT_EQ(Raised([&] { order.GetAttrAsInteger(u"code"); }), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(order.GetAttrAsBool(u"paid"));
    EXPECT_FALSE(order.GetAttrAsBool(u"missing"));
    EXPECT_EQ(Raised([&] { order.GetAttrAsBool(u"code"); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(order.GetAttrAsString(u"name", false), u" x ");
    EXPECT_EQ(order.GetAttrAsString(u"name", true), u"x");
    EXPECT_EQ(order.GetAttrAsString(u"missing"), u"");

    // The element is const, yet its attributes change: constness covers the handle and not the
    // node it refers to. The braces make the argument an exact int32_t for the choice of overload.
    order.SetAttribute(u"n", int32_t{-12});
    order.SetAttribute(u"b", true);
    order.SetAttribute(u"d", KXDouble(2.25));
    // The value goes in and comes out unescaped; escaping belongs to the text dump. The read below
    // would also show a literal that was taken for a bool, since it would then give "-1".
    order.SetAttribute(u"s", u"a<b&\"c\"");
    order.SetAttribute(u"id", KXString(u"8"));
    EXPECT_EQ(order.GetAttrAsString(u"n"), u"-12");
    // True is stored as "-1" and not as "true", and GetAttrAsBool accepts both spellings. Whoever
    // reads the saved XML has to expect the number.
    EXPECT_EQ(order.GetAttrAsString(u"b"), u"-1");
    EXPECT_TRUE(order.GetAttrAsBool(u"b"));
    EXPECT_EQ(order.GetAttrAsString(u"d"), u"2.25");
    EXPECT_EQ(order.GetAttrAsString(u"s"), u"a<b&\"c\"");
    EXPECT_EQ(order.GetAttrAsInteger(u"id"), 8);
    order.RemoveAttribute(u"id");
    // Removing an attribute that does not exist is not an error; an exception here would fail the
    // test.
    order.RemoveAttribute(u"never there");
    EXPECT_EQ(order.GetAttrAsString(u"id"), u"");
    // A blank cannot be part of an XML name, so the call fails rather than repair the name.
    EXPECT_EQ(Raised([&] { order.SetAttribute(u"two words", u"x"); }), E_FAIL);
}

TEST(KXDOMNode, SelectsWithXPath) {
    const KXDOMDocument document =
        Loaded(u"<orders><order id='1'><line> a </line></order><order id=' 2 '><line>b</line><line>c</line></order></orders>");
    const KXDOMElement root = document.GetRootElement();
    EXPECT_EQ(root.SelectNodes(u"order").GetLength(), 2);
    EXPECT_EQ(root.SelectNode(u"order[1]").AsElement().GetAttrAsInteger(u"id"), 1);
    EXPECT_EQ(document.SelectNodes(u"//line").GetLength(), 3);
    // ValueOf treats its results differently. The attribute ' 2 ' and the text node come back
    // trimmed, as "2" and "a", while the element line keeps its blanks and gives " a ". The second
    // argument is returned when nothing matches, as for order[3].
    EXPECT_EQ(root.ValueOf(u"order[2]/@id", u"none"), u"2");
    EXPECT_EQ(root.ValueOf(u"order[1]/line", u"none"), u" a ");
    EXPECT_EQ(root.ValueOf(u"order[1]/line/text()", u"none"), u"a");
    EXPECT_EQ(root.ValueOf(u"order[3]", u"none"), u"none");
    EXPECT_TRUE(root.ChildExists(u"order/line"));
    EXPECT_FALSE(root.ChildExists(u"invoice"));
    EXPECT_FALSE(root.SelectNode(u"invoice").IsValid());
    // The first expression is cut off inside its predicate. The second is valid XPath but yields a
    // number, and SelectNodes has to give nodes. Both raise an error, unlike an expression that
    // merely matches nothing.
    EXPECT_EQ(Raised([&] { root.SelectNodes(u"order[@id="); }), E_FAIL);
    EXPECT_EQ(Raised([&] { root.SelectNodes(u"count(order)"); }), E_FAIL);

    KXDOMNodeList lines = document.SelectNodes(u"//line");
    // List indexes count from 0, whereas XPath positions such as order[1] count from 1. An index
    // past the end gives an empty node and raises nothing.
    EXPECT_EQ(lines[2].GetText(), u"c");
    EXPECT_FALSE(lines[3].IsValid());
    // GetNextElement and GetNextNode advance one shared cursor, and the indexing above has not
    // moved it: the walk still starts at " a ". The third step takes "c", the fourth gives an
    // empty node, and Reset goes back to the start.
    EXPECT_EQ(lines.GetNextElement().GetText(), u" a ");
    EXPECT_EQ(lines.GetNextNode().GetText(), u"b");
    lines.GetNextNode();
    EXPECT_FALSE(lines.GetNextNode().IsValid());
    lines.Reset();
    EXPECT_EQ(lines.GetNextNode().GetText(), u" a ");

    // Navigation.
    const KXDOMElement first = root.GetFirstChildElement();
    EXPECT_EQ(first.GetName(), u"order");
    // The second argument asks for trimming, which turns ' 2 ' into "2". Without it the blanks
    // would stay, as TypedAttributes shows.
    EXPECT_EQ(first.GetNextSiblingElement().GetAttrAsString(u"id", true), u"2");
    EXPECT_FALSE(first.GetNextSiblingElement().GetNextSiblingElement().IsValid());
    const KXDOMNode line = first.GetFirstChildNode();
    // Comparing nodes asks whether they are the same node of the tree, so a search upwards from
    // line must arrive at the very root selected before.
    EXPECT_EQ(line.GetAncestorNode(u"orders"), root);
    EXPECT_FALSE(line.GetAncestorNode(u"invoice").IsValid());
    EXPECT_TRUE(first.HasChilds());
    EXPECT_TRUE(first.HasChilds(KXDOM_ELEMENT));
    EXPECT_FALSE(first.HasChilds(KXDOM_COMMENT));
    KXString value;
    // The value comes from the text child of line, trimmed on request. That text node has no child
    // of its own, so the same call on it returns false.
    EXPECT_TRUE(line.GetChildNodeValue(value, true));
    EXPECT_EQ(value, u"a");
    EXPECT_FALSE(line.GetFirstChildNode().GetChildNodeValue(value, true));
    EXPECT_EQ(line.GetFirstChildNode().GetNodeType(), KXDOM_TEXT);
    EXPECT_EQ(line.GetFirstChildNode().GetName(), u"#text");
    EXPECT_EQ(document.GetNodeType(), KXDOM_DOCUMENT);
    EXPECT_EQ(root.GetParentNode().GetNodeType(), KXDOM_DOCUMENT);
    EXPECT_EQ(root.GetDocument().GetRootElement(), root);
    EXPECT_EQ(root.GetChildNodes().GetLength(), 2);
}

TEST(KXDOMDocument, BuildsAndFormats) {
    KXDOMDocument document = KXDOMDocument::Create();
    // With true the name is made to fit: the blank becomes an underscore and the parentheses are
    // dropped. With false a name that is not valid XML raises E_FAIL.
    const KXDOMElement line = document.CreateElement(u"Order Line (new)", true);
    EXPECT_EQ(line.GetName(), u"Order_Line_new");
    EXPECT_EQ(Raised([&] { document.CreateElement(u"Order Line", false); }), E_FAIL);

    const KXDOMElement a = document.CreateElement(u"a");
    document.SetRootElement(a);
    a.SetAttribute(u"x", int32_t{1});
    a.AppendChild(document.CreateElement(u"b"));
    // AppendChild returns the node as it now stands in the tree. Keep that result: for a node from
    // another document it is a different node from the one passed in, as the copy further down
    // shows.
    const KXDOMNode c = a.AppendChild(document.CreateElement(u"c"));
    c.AppendChild(document.CreateText(u"t"));
    KXString text;
    a.Format(text, 2, false, 0);
    // With a step of 2, the children of a are indented by two blanks. The element c holds nothing
    // but text and stays on one line, since a line break inside it would change its content.
    EXPECT_EQ(text, u"<a x=\"1\">\n  <b/>\n  <c>t</c>\n</a>\n");

    // Attribute values are always escaped, texts when asked.
    a.SetAttribute(u"q", u"say \"<&>\"");
    c.SetText(u"1 < 2");
    text.Clear();
    a.Format(text, 1, true, 1);
    // Step 1 and start 1 put a behind one blank and its children behind two. The flag now escapes
    // the text as well, so "1 < 2" is dumped as "1 &lt; 2".
    EXPECT_EQ(text, u" <a x=\"1\" q=\"say &quot;&lt;&amp;&gt;&quot;\">\n  <b/>\n  <c>1 &lt; 2</c>\n </a>\n");
    // An ampersand is escaped once: the one that begins "&lt;" in the result is not turned into
    // "&amp;" in its turn.
    EXPECT_EQ(XMLEscape(u"a<b&\"c\""), u"a&lt;b&amp;&quot;c&quot;");
    EXPECT_EQ(XMLEscape(u"'>"), u"&apos;&gt;");
    EXPECT_EQ(TrimXMLText(u" \r\n x y\n "), u"x y");

    // Insertion before a child, processing instructions, a second root refused.
    const KXDOMNode first = a.InsertBefore(document.CreateNode(KXDOM_COMMENT, u"", u""), a.GetFirstChildNode());
    EXPECT_EQ(a.GetFirstChildNode(), first);
    // An empty reference node gives E_POINTER, while a node that is not a child of a gives
    // E_INVALIDARG; here it is the text inside c. In both cases the new element d stays out of the
    // tree, as the dump below confirms.
    EXPECT_EQ(Raised([&] { a.InsertBefore(document.CreateElement(u"d"), KXDOMNode()); }), E_POINTER);
    EXPECT_EQ(Raised([&] { a.InsertBefore(document.CreateElement(u"d"), c.GetFirstChildNode()); }), E_INVALIDARG);
    document.AppendChild(document.CreateProcessingInstruction(u"app", u"go"));
    // A processing instruction may stand beside the root element, but a document can have just one
    // root element.
    EXPECT_EQ(Raised([&] { document.AppendChild(document.CreateElement(u"second")); }), E_FAIL);
    // The element c lies inside a, so this would make a its own descendant and the tree a loop.
    EXPECT_EQ(Raised([&] { c.AppendChild(a); }), E_FAIL);
    // GetXML adds no indentation within the root element. The empty comment appears as "<!---->",
    // the text of c is escaped, and a newline follows each of the two top-level nodes.
    EXPECT_EQ(document.GetXML(), u"<a x=\"1\" q=\"say &quot;&lt;&amp;&gt;&quot;\"><!----><b/><c>1 &lt; 2</c></a>\n<?app go?>\n");

    // A namespaced element; a node of another document arrives as a copy.
    const KXDOMNode ns = a.AppendChild(document.CreateNode(KXDOM_ELEMENT, u"p:n", u"urn:x"));
    EXPECT_EQ(ns.GetName(), u"p:n");
    const KXDOMDocument other = Loaded(u"<foreign k='v'><z/></foreign>");
    const KXDOMNode copied = a.AppendChild(other.GetRootElement());
    // The source document keeps its element with its child, and the copy brings attributes and
    // children along. Changes made through the old handle therefore do not reach the new tree.
    EXPECT_FALSE(copied == other.GetRootElement());
    EXPECT_EQ(copied.AsElement().GetAttrAsString(u"k"), u"v");
    EXPECT_TRUE(other.GetRootElement().HasChilds());
    EXPECT_EQ(a.SelectNodes(u"foreign/z").GetLength(), 1);
    // Clones.
    const KXDOMNode shallow = a.Clone(false);
    // A shallow clone keeps the attributes and leaves out the children. The deep one is checked by
    // the number of its child elements, since the path * does not count the comment.
    EXPECT_FALSE(shallow.HasChilds());
    EXPECT_EQ(shallow.AsElement().GetAttrAsInteger(u"x"), 1);
    EXPECT_EQ(a.Clone(true).SelectNodes(u"*").GetLength(), a.SelectNodes(u"*").GetLength());
    EXPECT_EQ(document.Clone(true).GetXML(), document.GetXML());
    // CloneSP counts the very object, which must be one that counting may delete.
    const KXSmartPtr<KXDOMNode> held(new KXDOMNode(a));
    const KXSmartPtr<KXDOMNode> same = held->CloneSP();
    // Both smart pointers hold one object, so its count is 2. A new wrapper for the same tree node
    // would have a different address.
    EXPECT_EQ(same.GetPtr(), held.GetPtr());
    EXPECT_EQ(held->NbRef(), 2u);
}

TEST(KXDOMNode, NodesOutliveWhatTheyWereTakenFrom) {
    KXDOMDocument document = Loaded(u"<r a='1'><x>old</x><y>two</y></r>");
    const KXDOMNode attribute = document.SelectNode(u"/r/@a");
    const KXDOMNode oldText = document.SelectNode(u"/r/x/text()");
    const KXDOMElement x = document.SelectNode(u"/r/x").AsElement();
    KXDOMNodeList list = document.SelectNodes(u"//y");

    // SetText puts a new text node in place of the old one. The handle taken earlier still refers
    // to the removed node and goes on reading "old".
    x.SetText(u"new");
    EXPECT_EQ(oldText.GetText(), u"old");
    EXPECT_EQ(x.GetText(), u"new");
    document.GetRootElement().AsElement().RemoveAttribute(u"a");
    EXPECT_EQ(attribute.GetText(), u"1");
    // The detached text node goes back in behind the new one. The two are not merged: x reads
    // "newold" and still has two text nodes when they are counted further down.
    x.AppendChild(oldText);
    EXPECT_EQ(x.GetText(), u"newold");

    // Nodes taken from a list, also after the list and the tree they were in have changed.
    KXDOMNode fromList;
    {
        KXDOMNodeList texts = document.SelectNodes(u"/r/y/text()");
        fromList = texts.GetNextNode();
        document.SelectNode(u"/r/y").SetText(u"three");
        // The list keeps the nodes it found and does not run its expression again, so it still
        // gives the removed text although the tree now says "three".
        EXPECT_EQ(texts[0].GetText(), u"two");
    }
    EXPECT_EQ(fromList.GetText(), u"two");
    EXPECT_EQ(document.SelectNode(u"/r/y").GetText(), u"three");
    EXPECT_EQ(document.SelectNodes(u"/").GetNextNode(), document);

    // A new load replaces the tree; what was taken from the old one stays readable.
    ASSERT_TRUE(document.Load(u"<other/>", false));
    EXPECT_EQ(document.GetRootElement().GetName(), u"other");
    EXPECT_EQ(x.GetText(), u"newold");
    // This list holds the element y itself and not a snapshot of its text, so it shows the "three"
    // that was set after the list was made.
    EXPECT_EQ(list[0].GetText(), u"three");
    EXPECT_EQ(fromList.GetText(), u"two");
    EXPECT_EQ(x.SelectNodes(u"text()").GetLength(), 2);

    // A node keeps its document alive after the document object is gone.
    KXDOMElement kept;
    {
        const KXDOMDocument gone = Loaded(u"<kept><child/></kept>");
        kept = gone.GetRootElement();
        // The element was created by the document that ends with this block. It must still be
        // usable as the root of the other document afterwards.
        document.SetRootElement(gone.CreateElement(u"made"));
    }
    EXPECT_EQ(kept.GetFirstChildElement().GetName(), u"child");
    EXPECT_EQ(document.GetRootElement().GetName(), u"made");

    // Calls through an empty node.
    const KXDOMNode empty;
    EXPECT_FALSE(empty.IsValid());
    // IsValid may be asked of an empty node, while the other calls here raise E_POINTER. The cases
    // cover an empty node, an empty element, a document not made by Create, and an empty node as
    // the argument.
    EXPECT_EQ(Raised([&] { empty.GetName(); }), E_POINTER);
    EXPECT_EQ(Raised([&] { KXDOMElement().GetAttrAsInteger(u"x"); }), E_POINTER);
    EXPECT_EQ(Raised([&] { KXDOMDocument().Load(u"<a/>", false); }), E_POINTER);
    EXPECT_EQ(Raised([&] { x.AppendChild(empty); }), E_POINTER);
}

TEST(KXDOMNode, Transforms) {
    const KXDOMDocument source = Loaded(u"<orders><order id='1'/><order id='2'/></orders>");
    // The stylesheet writes each id in brackets as plain text. The exact comparison also shows
    // that no XML declaration is put before the result.
    const KXDOMDocument toText = Loaded(
        u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        u"<xsl:output method='text'/>"
        u"<xsl:template match='/'><xsl:for-each select='orders/order'>[<xsl:value-of select='@id'/>]"
        u"</xsl:for-each></xsl:template></xsl:stylesheet>");
    EXPECT_EQ(source.TransformNode(toText), u"[1][2]");
    KXString output;
    // This form works on elements as well as documents and hands the text back through its second
    // argument.
    EXPECT_TRUE(source.GetRootElement().TransformNode(toText.GetRootElement(), output));
    EXPECT_EQ(output, u"[1][2]");

    const KXDOMDocument toDocument = Loaded(
        u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        u"<xsl:template match='/orders'><ids><xsl:for-each select='order'><id><xsl:value-of select='@id'/></id>"
        u"</xsl:for-each></ids></xsl:template></xsl:stylesheet>");
    const KXDOMDocument result = source.TransformNodeToObject(toDocument);
    EXPECT_EQ(result.GetRootElement().GetName(), u"ids");
    EXPECT_EQ(result.SelectNodes(u"/ids/id").GetLength(), 2);
    EXPECT_EQ(result.ValueOf(u"/ids/id[2]", u""), u"2");

    // The orders document is well-formed but is no stylesheet, so it is refused as one. The next
    // stylesheet is a proper one that stops itself with terminate='yes' while it runs; that also
    // has to surface as an error and not as partial output.
    EXPECT_EQ(Raised([&] { source.TransformNode(source); }), E_FAIL);
    const KXDOMDocument failing = Loaded(
        u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        u"<xsl:template match='/'><xsl:message terminate='yes'>stop</xsl:message></xsl:template></xsl:stylesheet>");
    EXPECT_EQ(Raised([&] { source.TransformNode(failing); }), E_FAIL);
}

TEST(KXDOMDocument, OnlyTheLastSchemaValidates) {
    const KXDOMDocument orderSchema = Loaded(
        u"<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
        u"<xs:element name='order'><xs:complexType><xs:attribute name='id' type='xs:int' use='required'/>"
        u"</xs:complexType></xs:element></xs:schema>");
    const KXDOMDocument invoiceSchema = Loaded(
        u"<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='invoice'/></xs:schema>");
    const KXDOMDocument document = Loaded(u"<order id='5'/>");
    // Without a schema, validation is an error and not a silent success.
    EXPECT_EQ(Raised([&] { document.Validate(); }), E_FAIL);

    ASSERT_TRUE(document.AddSchema(u"", orderSchema));
    EXPECT_EQ(Raised([&] { document.Validate(); }), S_OK);
    document.GetRootElement().SetAttribute(u"id", u"five");
    EXPECT_EQ(Raised([&] { document.Validate(); }), E_FAIL);
    // The id is made valid again, so that the next failure can come from nothing but the change of
    // schema.
    document.GetRootElement().SetAttribute(u"id", u"6");

    ASSERT_TRUE(document.AddSchema(u"", invoiceSchema));
    EXPECT_EQ(Raised([&] { document.Validate(); }), E_FAIL);
    // Schemas belong to the document they were added to. This new document would fit the invoice
    // schema, but none has been added to it.
    EXPECT_EQ(Raised([&] { Loaded(u"<invoice/>").Validate(); }), E_FAIL);
    const KXDOMDocument invoice = Loaded(u"<invoice/>");
    ASSERT_TRUE(invoice.AddSchema(u"", invoiceSchema));
    EXPECT_EQ(Raised([&] { invoice.Validate(); }), S_OK);

    // Neither a document that is no schema nor one for another namespace is added.
    EXPECT_FALSE(document.AddSchema(u"", Loaded(u"<not-a-schema/>")));
    // The schema declares no target namespace, so it cannot be added under "urn:other". A refusal
    // here is a false result and not an exception.
    EXPECT_FALSE(document.AddSchema(u"urn:other", orderSchema));
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need the temporary
// folder have a fixture name of their own. The SAX file test uses it too.
class KXDOMFiles : public TempFolderTest {};

TEST_F(KXDOMFiles, LoadsAndSavesFiles) {
    const KXDOMDocument document = Loaded(u"<a>\u00e9</a>");
    document.SaveToFile(At("a.xml"));
    // The saved bytes C3 A9 are the UTF-8 form of U+00E9.
    EXPECT_TRUE(Holds(Get("a.xml"), "<a>\xC3\xA9</a>"));
    KXDOMDocument back = KXDOMDocument::Create();
    EXPECT_TRUE(back.Load(At("a.xml"), true));
    EXPECT_EQ(back.GetRootElement().GetText(), u"\u00e9");
    EXPECT_TRUE(back.Load(KXString(u"file://") + At("a.xml"), true));
    // For a file the declaration does count, unlike for a text already in UTF-16: the single byte
    // E9 is read as ISO-8859-1 and becomes U+00E9.
    Put("latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>");
    EXPECT_TRUE(back.Load(At("latin.xml"), true));
    EXPECT_EQ(back.GetRootElement().GetText(), u"\u00e9");

    // Loading reports a missing file through its result and the parse error, which also names the
    // path. Saving into a folder that does not exist raises E_FAIL instead, so callers must handle
    // the two differently.
    EXPECT_FALSE(back.Load(At("missing.xml"), true));
    EXPECT_NE(back.GetLastParseError().GetErrorCode(), 0);
    EXPECT_EQ(back.GetLastParseError().GetURL(), At("missing.xml"));
    EXPECT_FALSE(back.Load(u"http://localhost/a.xml", true));
    EXPECT_EQ(Raised([&] { document.SaveToFile(At("no/such/folder/a.xml")); }), E_FAIL);
}

TEST_F(KXDOMFiles, ReadsNothingThatADocumentNames) {
    Put("secret.txt", "TOPSECRET");
    Put("secret.xml", "<s>TOPSECRET</s>");
    const std::string secret = At("secret.txt").AsUTF8();
    const std::string secretXml = At("secret.xml").AsUTF8();
    // Five ways to name another file: an entity with a plain path, the same with a file URL, an
    // external DTD, a parameter entity and an XInclude element.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
        "<!DOCTYPE r SYSTEM \"" + secret + "\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><r/>",
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + secret + "\" parse=\"text\"/></r>",
    };
    for (const std::string& text : documents) {
        KXDOMDocument document = KXDOMDocument::Create();
        // Refusing the document and loading it without the named content are both acceptable. What
        // must not happen is that the marker text shows up in the tree.
        if (document.Load(Native(text), false)) {
            EXPECT_FALSE(Holds(document.GetXML().AsUTF8(), "TOPSECRET")) << text;
            EXPECT_FALSE(Holds(document.GetText().AsUTF8(), "TOPSECRET")) << text;
        }
        // The same text is loaded again from disk, because a document read from a file has a
        // location against which names could be resolved.
        Put("named.xml", text);
        if (document.Load(At("named.xml"), true)) {
            EXPECT_FALSE(Holds(document.GetText().AsUTF8(), "TOPSECRET")) << text;
        }
    }
    // Nor do stylesheets, through document() or xsl:include.
    const KXDOMDocument source = Loaded(u"<r/>");
    const KXDOMDocument reading = Loaded(Native(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
        "<xsl:template match='/'>[<xsl:value-of select=\"document('" + secretXml + "')\"/>]</xsl:template>"
        "</xsl:stylesheet>"));
    // The transform may raise an error or give empty brackets. Either passes, so a ComError is
    // swallowed here on purpose.
    try {
        EXPECT_FALSE(Holds(source.TransformNode(reading).AsUTF8(), "TOPSECRET"));
    } catch (const orvcom::ComError&) {
    }
    const KXDOMDocument including = Loaded(Native(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:include href='" + secretXml + "'/></xsl:stylesheet>"));
    EXPECT_EQ(Raised([&] { source.TransformNode(including); }), E_FAIL);
    const KXDOMDocument writing = Loaded(Native(
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'>"
        "<xsl:template match='/'><exsl:document href='" + At("written.txt").AsUTF8() + "'>x</exsl:document>"
        "</xsl:template></xsl:stylesheet>"));
    EXPECT_EQ(Raised([&] { source.TransformNode(writing); }), E_FAIL);
    // The error alone would not be enough: a stylesheet could write its file first and fail
    // afterwards.
    EXPECT_FALSE(std::filesystem::exists(root_ / "written.txt"));
}

TEST(KXDOMDocument, EntityExpansionIsRefused) {
    std::u16string text = u"<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    // Each entity refers ten times to the one before it, so l1 stands for 10 copies of "lol" and
    // l9 for 10^9 copies, 3,000,000,000 characters from a short text. The load has to fail before
    // it builds them.
    for (int i = 1; i < 10; ++i) {
        const std::u16string previous = u"&l" + std::u16string(1, char16_t(u'0' + i - 1)) + u";";
        text += u"<!ENTITY l" + std::u16string(1, char16_t(u'0' + i)) + u" \"";
        for (int j = 0; j < 10; ++j) {
            text += previous;
        }
        text += u"\">";
    }
    text += u"]><l>&l9;</l>";
    KXDOMDocument document = KXDOMDocument::Create();
    EXPECT_FALSE(document.Load(KXString(text), false));
    EXPECT_NE(document.GetLastParseError().GetErrorCode(), 0);
}

// ---------------------------------------------------------------------------------------------
// SAX

class Recorder : public KXSAXContentHandlerImpl {
public:
    std::vector<std::string> events;
    // OnStartElement returns false at the element of this name, which makes the reader stop there.
    std::string stopAt;

    bool OnStartDocument() override {
        events.push_back("start");
        return true;
    }
    bool OnEndDocument() override {
        events.push_back("end");
        return true;
    }
    bool OnStartElement(const KXString& name, KXSAXElementAttributes& attributes) override {
        KXString id;
        const bool hasId = attributes.GetValue(u"id", id);
        // One string holds the name, the id if there is one, and the number of attributes: <a
        // id='1' x='y'> becomes "<a id=1 n=2".
        events.push_back("<" + name.AsUTF8() + (hasId ? " id=" + id.AsUTF8() : "") + " n=" +
                         std::to_string(attributes.GetLength()));
        return name.AsUTF8() != stopAt;
    }
    bool OnEndElement(const KXString& name) override {
        events.push_back("</" + name.AsUTF8());
        return true;
    }
    bool OnText(const KXString& text) override {
        events.push_back("'" + text.AsUTF8() + "'");
        return true;
    }
};

class FatalCounter : public SAXErrorHandlerImpl {
public:
    int fatal = 0;
    HRESULT FatalError(ISAXLocator* locator, const char16_t* message, HRESULT code) override {
        ++fatal;
        // The base class still decides the answer to the parser, so counting does not change how
        // the parse ends.
        return SAXErrorHandlerImpl::FatalError(locator, message, code);
    }
};

TEST(KXSAXReader, HandsTrimmedTextToTheHooks) {
    Recorder recorder;
    KXSAXReader reader;
    reader.PutContentHandler(&recorder);
    EXPECT_EQ(reader.Parse(u"<a id='1' x='y'>\n  one <b/>  two\n<c:d xmlns:c='urn:c'>&amp;<![CDATA[<x>]]></c:d>\n</a>"),
              S_OK);
    // Texts arrive trimmed, and the newline before the last end tag causes no event at all. The
    // entity and the CDATA section come as one text, "&<x>". The xmlns:c declaration is not
    // counted as an attribute, hence n=0.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"start", "<a id=1 n=2", "'one'", "<b n=0", "</b", "'two'", "<c:d n=0", "'&<x>'",
                                        "</c:d", "</a", "end"}));

    Recorder stopping;
    stopping.stopAt = "b";
    reader.PutContentHandler(&stopping);
    EXPECT_EQ(reader.Parse(u"<a>text<b/><c/></a>"), E_FAIL);
    // Once a hook returns false nothing more is delivered, not even the end of b or of the
    // document. A handler that holds resources cannot rely on OnEndDocument to release them.
    EXPECT_EQ(stopping.events, (std::vector<std::string>{"start", "<a n=0", "'text'", "<b n=0"}));

    Recorder broken;
    FatalCounter errors;
    reader.PutContentHandler(&broken);
    reader.PutErrorHandler(&errors);
    const HRESULT hr = reader.Parse(u"<a><b></a>");
    EXPECT_LT(hr, 0);
    // E_FAIL is what a stop by a hook gives. A syntax fault must give a different negative code,
    // so that callers can tell the two apart.
    EXPECT_NE(hr, E_FAIL);
    EXPECT_GE(errors.fatal, 1);

    // The handlers answer for themselves only.
    void* object = nullptr;
    EXPECT_EQ(recorder.QueryInterface(ISAXContentHandler::iid, &object), S_OK);
    EXPECT_EQ(object, static_cast<ISAXContentHandler*>(&recorder));
    EXPECT_EQ(recorder.QueryInterface(ISAXErrorHandler::iid, &object), E_NOINTERFACE);
    EXPECT_EQ(errors.QueryInterface(ISAXErrorHandler::iid, &object), S_OK);
    // AddRef returns 0 because the handlers do not count references. They are local objects here,
    // and the reader is given their plain addresses, so they have to outlive its use of them.
    EXPECT_EQ(recorder.AddRef(), 0u);
}

TEST_F(KXDOMFiles, SaxReadsFilesButNothingTheyName) {
    Put("secret.txt", "TOPSECRET");
    Put("doc.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + At("secret.txt").AsUTF8() + "\">]><r>x&e;</r>");
    Recorder recorder;
    KXSAXReader reader;
    reader.PutContentHandler(&recorder);
    // The parse succeeds, so the reference to the outside entity is passed over and not treated as
    // a fault. The loop then makes sure that none of its content reached a hook.
    EXPECT_EQ(reader.ParseURL(At("doc.xml")), S_OK);
    for (const std::string& event : recorder.events) {
        EXPECT_FALSE(Holds(event, "TOPSECRET"));
    }
    EXPECT_LT(reader.ParseURL(At("missing.xml")), 0);
}

// ---------------------------------------------------------------------------------------------
// Errors and data types

TEST(KXXMLError, RendersAsTextAndElement) {
    const KXSmartPtr<KXXMLError> error(new KXXMLError(1200, KXErrorI::Fatal));
    error->AddParam(KXString(u"p"));
    error->SetResultCode(E_POINTER);
    KXString text;
    EXPECT_TRUE(error->AsString(text, KXFormatContext()).Good());
    // The text comes from the result code E_POINTER; the parameter "p" does not appear in it.
    EXPECT_EQ(text, u"Invalid pointer");

    const KXDOMDocument document = KXDOMDocument::Create();
    // The document serves to create the element, which is not added to its tree. The code and the
    // severity become attributes, and the message becomes the text.
    const KXDOMElement element = error->AsElement(document);
    EXPECT_EQ(element.GetName(), u"error");
    EXPECT_EQ(element.GetAttrAsInteger(u"code"), 1200);
    EXPECT_EQ(element.GetAttrAsString(u"severity"), u"fatal");
    EXPECT_EQ(element.GetText(), u"Invalid pointer");

    // A copy is the same error.
    const KXXMLError copy(*error);
    EXPECT_EQ(copy.GetCode(), 1200);
    EXPECT_EQ(copy.GetSeverity(), KXErrorI::Fatal);
    EXPECT_EQ(copy.GetResultCode(), E_POINTER);
    EXPECT_EQ(copy.GetParameterCount(), 1u);
    const KXSmartPtr<KXXMLError> warning(new KXXMLError(7, KXErrorI::Warning));
    EXPECT_EQ(warning->AsElement(document).GetAttrAsString(u"severity"), u"warning");
}

TEST(KXXMLDataType, NamesInTableOrder) {
    // Names are looked up by enum value, so a type inserted in the enum but not at the same place
    // in the table would shift the names after it. The samples from different places and the count
    // are there to show that.
    EXPECT_EQ(KXString(KXXMLGetDataTypeAsString(KXXML_INVALID)), u"invalid");
    EXPECT_EQ(KXString(KXXMLGetDataTypeAsString(KXXML_FIXED_14_4)), u"fixed.14.4");
    EXPECT_EQ(KXString(KXXMLGetDataTypeAsString(KXXML_I8)), u"i8");
    EXPECT_EQ(KXString(KXXMLGetDataTypeAsString(KXXML_ID)), u"id");
    EXPECT_EQ(KXXML_DATA_TYPE_COUNT, 29);
    // The value 99 lies beyond the 29 types and must give "invalid" instead of reading past the
    // table.
    EXPECT_EQ(KXString(KXXMLGetDataTypeAsString(static_cast<KXXMLDataType>(99))), u"invalid");
}

}  // namespace

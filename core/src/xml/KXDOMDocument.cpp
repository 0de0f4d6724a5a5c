/*
 * Loads, saves, validates, builds and transforms XML documents with libxml2 and libxslt. A
 * document object reaches its tree through a KXXMLStore, which also keeps the schema and the last
 * parse error. Load reports unreadable or malformed input by returning false and storing that
 * error, while saving, validating, building and transforming raise. New nodes start outside the
 * tree and are handed to the store with Adopt before they are wrapped. An ErrorCapture is set up
 * ahead of the library calls whose messages a later error should carry.
 */
#include <libxml/parser.h>
#include <libxml/schemasInternals.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "KXDOM.h"
#include "KXXMLStore.h"

using namespace KXXML;

namespace {

bool IsDocument(const xmlNode* node) noexcept {
    return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

xmlDocPtr NewEmptyDoc() {
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) {
        Raise(E_OUTOFMEMORY, u"No document");
    }
    return doc;
}

constexpr int32_t kParseErrorBase = static_cast<int32_t>(0xC00C0000u);

// The parse error of a failed parse: where, why, and the line of the source it happened in.
KXSmartPtrToConst<KXDOMParseError::Data> ParseErrorOf(const ErrorCapture& capture, const std::string& bytes,
                                                        const KXString& url) {
    auto* data = new KXDOMParseError::Data;
    // The smart pointer takes the data before the string conversions below, which may throw.
    KXSmartPtrToConst<KXDOMParseError::Data> held(data);
    const int code = capture.HasError() ? capture.First().code : XML_ERR_INTERNAL_ERROR;
    // The low 16 bits of the libxml code are placed into the base: code 76 gives 0xC00C004C.
    data->code = kParseErrorBase | (code & 0xFFFF);
    data->line = capture.HasError() ? capture.First().line : 0;
    data->linePosition = capture.HasError() ? capture.First().int2 : 0;
    data->reason = capture.HasError() ? FromUtf8(capture.FirstMessage().data(), capture.FirstMessage().size())
                                      : KXString(u"The document is not well-formed");
    data->url = url;
    // The line the error is on, found by its number.
    size_t lineStart = 0;
    for (int32_t line = 1; line < data->line && lineStart < bytes.size(); ++line) {
        const size_t end = bytes.find('\n', lineStart);
        lineStart = end == std::string::npos ? bytes.size() : end + 1;
    }
    size_t lineEnd = bytes.find('\n', lineStart);
    if (lineEnd == std::string::npos) {
        lineEnd = bytes.size();
    }
    // The part before the line is converted so that the file position counts units of the
    // converted text and not UTF-8 bytes.
    const KXString before = FromUtf8(bytes.data(), lineStart);
    KXString text = FromUtf8(bytes.data() + lineStart, lineEnd - lineStart);
    text.RTrim(u'\r');
    // Positions in a line count from 1, offsets from 0: a line that starts at 5 with position 3
    // gives file position 7. A missing position counts as the line's start.
    const uint32_t column = data->linePosition > 0 ? static_cast<uint32_t>(data->linePosition - 1) : 0;
    data->filePosition = static_cast<int32_t>(std::min<uint64_t>(INT32_MAX, uint64_t{before.Length()} + column));
    constexpr uint32_t kWindow = 1024;
    if (text.Length() > kWindow) {
        // The window is centred on the error and pushed back at the line's end so that it stays
        // full. In a line of 5000 units, column 3000 starts it at 2488, while column 4900 starts
        // it at 3976 instead of 4388.
        const uint32_t from = column > kWindow / 2 ? std::min(column - kWindow / 2, text.Length() - kWindow) : 0;
        text = text.SubStr(from, kWindow);
    }
    data->sourceText = text;
    return held;
}

// Serves failures that come before any parsing, so there is no line, position or source text to
// give.
KXSmartPtrToConst<KXDOMParseError::Data> LoadFailure(int code, const KXString& reason, const KXString& url) {
    auto* data = new KXDOMParseError::Data;
    KXSmartPtrToConst<KXDOMParseError::Data> held(data);
    data->code = kParseErrorBase | code;
    data->reason = reason;
    data->url = url;
    return held;
}

// The node as a document of its own: a copy, which a transformation may change as it likes.
xmlDocPtr DocumentOf(xmlNodePtr node) {
    xmlDocPtr doc = nullptr;
    if (IsDocument(node)) {
        doc = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(node), 1);
    } else {
        // A single node becomes the root of a new document, so the transformation sees its subtree
        // and not what surrounds it.
        doc = NewEmptyDoc();
        xmlNodePtr copy = xmlDocCopyNode(node, doc, 1);
        if (copy) {
            xmlDocSetRootElement(doc, copy);
        }
    }
    if (!doc) {
        Raise(E_OUTOFMEMORY, u"The document could not be copied");
    }
    return doc;
}

// The result of the stylesheet over the node; the stylesheet comes back for the output's form.
xmlDocPtr Transform(xmlNodePtr source, xmlNodePtr stylesheet, xsltStylesheetPtr& style) {
    // On success the caller must free both the returned document and the stylesheet. On failure
    // both are freed here, style is null and an error is raised.
    const ErrorCapture capture;
    xmlDocPtr styleDoc = DocumentOf(stylesheet);
    style = xsltParseStylesheetDoc(styleDoc);
    if (!style) {
        // xsltParseStylesheetDoc takes over the document only when it succeeds; from then on
        // freeing the stylesheet frees the document too.
        xmlFreeDoc(styleDoc);
        RaiseCaptured(capture, u"The stylesheet cannot be used");
    }
    xmlDocPtr input = DocumentOf(source);
    // A context made here, and not inside libxslt, lets ForbidAccess act on it before the run and
    // lets its state be read afterwards.
    xsltTransformContextPtr context = xsltNewTransformContext(style, input);
    if (context) {
        ForbidAccess(context);
    }
    xmlDocPtr result = context ? xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, context) : nullptr;
    // A result alone does not prove success: after an error, or a message that terminates the run,
    // libxslt may still return a partial document. The state must be read before the context is
    // freed.
    const bool failed = !result || !context || context->state == XSLT_STATE_ERROR ||
                        context->state == XSLT_STATE_STOPPED;
    if (context) {
        xsltFreeTransformContext(context);
    }
    xmlFreeDoc(input);
    if (failed) {
        if (result) {
            xmlFreeDoc(result);
        }
        xsltFreeStylesheet(style);
        style = nullptr;
        RaiseCaptured(capture, u"The transformation failed");
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KXDOMParseError

KXDOMParseError::KXDOMParseError() noexcept = default;
KXDOMParseError::KXDOMParseError(const Data* data) noexcept : data_(data) {}
KXDOMParseError::KXDOMParseError(const KXDOMParseError& other) noexcept = default;
KXDOMParseError& KXDOMParseError::operator=(const KXDOMParseError& other) noexcept = default;
KXDOMParseError::~KXDOMParseError() = default;

// Without data there is no error, and the getters answer 0 or a default string. Load stores such
// an object after a success.
int32_t KXDOMParseError::GetErrorCode() const noexcept {
    return data_ ? data_->code : 0;
}
int32_t KXDOMParseError::GetFilePosition() const noexcept {
    return data_ ? data_->filePosition : 0;
}
int32_t KXDOMParseError::GetLine() const noexcept {
    return data_ ? data_->line : 0;
}
int32_t KXDOMParseError::GetLinePosition() const noexcept {
    return data_ ? data_->linePosition : 0;
}
KXString KXDOMParseError::GetReason() const {
    return data_ ? data_->reason : KXString();
}
KXString KXDOMParseError::GetSourceText() const {
    return data_ ? data_->sourceText : KXString();
}
KXString KXDOMParseError::GetURL() const {
    return data_ ? data_->url : KXString();
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

KXDOMDocument KXDOMDocument::Create() {
    Prepare();
    KXSmartPtr<KXXMLStore> store(new KXXMLStore(NewEmptyDoc()));
    return store->WrapDocument();
}

// A false return leaves a new empty document in place of the old content, so earlier content does
// not survive a failed load. Success clears the parse error of an earlier attempt.
bool KXDOMDocument::Load(const KXString& source, bool fromFile) const {
    KXXMLStore& store = Store();
    std::string bytes;
    KXString url;
    if (fromFile) {
        url = source;
        KXString reason;
        if (!ReadFile(source, bytes, reason)) {
            store.Replace(NewEmptyDoc());
            store.lastParseError = KXDOMParseError(LoadFailure(XML_IO_LOAD_ERROR, reason, url));
            return false;
        }
    } else {
        bytes = ToUtf8(source);
    }
    // libxml takes the size as an int, so a larger value must not reach the cast below.
    if (bytes.size() > INT_MAX) {
        store.Replace(NewEmptyDoc());
        store.lastParseError =
            KXDOMParseError(LoadFailure(XML_ERR_NO_MEMORY, u"The document is larger than 2 GB", url));
        return false;
    }
    const ErrorCapture capture;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        Raise(E_OUTOFMEMORY, u"No parser");
    }
    // Whitespace between elements is no content; a text's own encoding declaration is not its encoding.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES |
                        (fromFile ? 0 : XML_PARSE_IGNORE_ENC);
    const std::string urlUtf8 = ToUtf8(url);
    // A string has been converted to UTF-8 above, so that encoding is stated. For a file the null
    // encoding lets libxml find it from the bytes or the declaration.
    xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()),
                                      fromFile ? urlUtf8.c_str() : nullptr, fromFile ? nullptr : "UTF-8", options);
    // libxml records namespace errors, such as an undeclared prefix, separately and leaves
    // wellFormed set, so both flags are needed. They are read before the context is freed.
    const bool wellFormed = doc && context->wellFormed && context->nsWellFormed;
    xmlFreeParserCtxt(context);
    if (!wellFormed) {
        if (doc) {
            xmlFreeDoc(doc);
        }
        store.Replace(NewEmptyDoc());
        store.lastParseError = KXDOMParseError(ParseErrorOf(capture, bytes, url));
        return false;
    }
    store.Replace(doc);
    store.lastParseError = KXDOMParseError();
    return true;
}

void KXDOMDocument::SaveToFile(const KXString& path) const {
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(Node());
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
    if (!text) {
        Raise(E_OUTOFMEMORY, u"The document has no text form");
    }
    std::ofstream out(path.AsUTF8(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(text), size);
    // Closing before the stream is tested lets a failed last write show in its state; an open that
    // failed shows there too.
    out.close();
    // The text belongs to libxml's allocator and is freed ahead of the raise, which would skip it.
    xmlFree(text);
    if (!out) {
        Raise(E_FAIL, KXString(u"The document cannot be saved to ") + path);
    }
}

KXDOMParseError KXDOMDocument::GetLastParseError() const {
    return Store().lastParseError;
}

// ---------------------------------------------------------------------------------------------
// Schemas

bool KXDOMDocument::AddSchema(const KXString& nameSpace, const KXDOMDocument& schemaDocument) const {
    KXXMLStore& store = Store();
    const xmlDocPtr source = reinterpret_cast<xmlDocPtr>(schemaDocument.Node());
    const ErrorCapture capture;
    // Parsing may change the document it reads.
    xmlDocPtr copy = xmlCopyDoc(source, 1);
    if (!copy) {
        return false;
    }
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewDocParserCtxt(copy);
    xmlSchemaPtr schema = parser ? xmlSchemaParse(parser) : nullptr;
    if (parser) {
        xmlSchemaFreeParserCtxt(parser);
    }
    // libxml does not take over a document passed to the schema parser this way, so the copy is
    // freed here whether or not parsing succeeded.
    xmlFreeDoc(copy);
    if (!schema) {
        return false;
    }
    const KXString target = FromUtf8(schema->targetNamespace);
    // The schema must declare the very namespace the caller names; otherwise it is refused.
    if (target != nameSpace) {
        xmlSchemaFree(schema);
        return false;
    }
    // A document has one schema at a time, so a second one replaces the first. The refusals above
    // return earlier and leave the present schema in force.
    if (store.schema) {
        xmlSchemaFree(store.schema);
    }
    store.schema = schema;
    return true;
}

void KXDOMDocument::Validate() const {
    KXXMLStore& store = Store();
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(Node());
    if (!store.schema) {
        Raise(E_FAIL, u"Validate failed because the document has no schema");
    }
    const ErrorCapture capture;
    xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(store.schema);
    if (!validation) {
        Raise(E_OUTOFMEMORY, u"No validation context");
    }
    const int result = xmlSchemaValidateDoc(validation, doc);
    xmlSchemaFreeValidCtxt(validation);
    // Zero means valid. Positive values are validation errors and negative ones internal failures,
    // and both raise.
    if (result != 0) {
        RaiseCaptured(capture, u"The document is not valid");
    }
}

// ---------------------------------------------------------------------------------------------
// Building

KXDOMElement KXDOMDocument::GetRootElement() const {
    return Store().WrapElement(xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(Node())));
}

void KXDOMDocument::SetRootElement(const KXDOMElement& element) const {
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(Node());
    KXXMLStore& store = Store();
    xmlNodePtr root = element.Node();
    if (root->type != XML_ELEMENT_NODE) {
        Raise(E_INVALIDARG, u"The root must be an element");
    }
    const xmlNodePtr old = xmlDocGetRootElement(doc);
    if (root == old) {
        return;
    }
    // An element of another store or document is copied and its original stays where it is; one of
    // this document is moved.
    if (element.store_ != store_ || root->doc != doc) {
        root = xmlDocCopyNode(root, doc, 1);
        if (!root) {
            Raise(E_OUTOFMEMORY, u"The element could not be copied");
        }
    } else {
        // The element may lie below the old root. Taking it out first keeps it from going along
        // when the old root is discarded.
        xmlUnlinkNode(root);
    }
    xmlDocSetRootElement(doc, root);
    store.Attached(root);
    // The subtree may still refer to namespace declarations on its former ancestors, and this
    // gives it declarations within reach. It must run before the old root is discarded, since
    // those declarations may belong to it.
    xmlReconciliateNs(doc, root);
    if (old) {
        store.Discard(old);
    }
}

namespace {

// Spaces become underscores and round or square brackets go: "Price (net)" becomes "Price_net".
KXString CleanName(const KXString& name) {
    KXString clean(name);
    clean.Replace(u" ", u"_");
    for (const char16_t* unwanted : {u"(", u")", u"[", u"]"}) {
        clean.Replace(unwanted, nullptr);
    }
    return clean;
}

// Accepts a name with one prefix, such as "a:b", and refuses "1a" or a name with blanks around it.
void CheckName(const KXString& name) {
    const std::string utf8 = ToUtf8(name);
    if (name.IsNull() || xmlValidateQName(Xml(utf8), 0) != 0) {
        Raise(E_FAIL, KXString(u"\"") + name + u"\" is no valid XML name");
    }
}

}  // namespace

KXDOMElement KXDOMDocument::CreateElement(const KXString& name, bool clean) const {
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(Node());
    const KXString elementName = clean ? CleanName(name) : name;
    // Cleaning does not make every name valid, so the check comes after it: "2nd (b)" becomes
    // "2nd_b" and still raises.
    CheckName(elementName);
    const std::string utf8 = ToUtf8(elementName);
    const xmlNodePtr node = xmlNewDocNode(doc, nullptr, Xml(utf8), nullptr);
    if (!node) {
        Raise(E_OUTOFMEMORY, u"No element");
    }
    Store().Adopt(node);
    return Store().WrapElement(node);
}

KXDOMText KXDOMDocument::CreateText(const KXString& text) const {
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(Node());
    const std::string utf8 = ToUtf8(text);
    // The text is taken literally, so "&" or "<" needs no escaping by the caller; libxml escapes
    // it when the document is written.
    const xmlNodePtr node = xmlNewDocText(doc, Xml(utf8));
    if (!node) {
        Raise(E_OUTOFMEMORY, u"No text node");
    }
    Store().Adopt(node);
    return KXDOMText(store_, node);
}

KXDOMNode KXDOMDocument::CreateNode(int32_t type, const KXString& name, const KXString& namespaceURI) const {
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(Node());
    const std::string utf8 = ToUtf8(name);
    const xmlChar* empty = reinterpret_cast<const xmlChar*>("");
    xmlNodePtr node = nullptr;
    switch (type) {
        case KXDOM_ELEMENT: {
            CheckName(name);
            const uint32_t colon = name.Find(u':');
            const std::string local = ToUtf8(colon == KXString::npos ? name : name.SubStr(colon + 1));
            // With a namespace the element carries just the local name, and the prefix goes into
            // the declaration: "x:item" gives the element item with prefix x bound to the URI.
            // Without one the whole name is kept, colon included.
            node = xmlNewDocNode(doc, nullptr, Xml(namespaceURI.IsNull() ? utf8 : local), nullptr);
            if (node && !namespaceURI.IsNull()) {
                const std::string uri = ToUtf8(namespaceURI);
                const std::string prefix = colon == KXString::npos ? std::string() : ToUtf8(name.SubStr(0, colon));
                // A name without a prefix makes the URI the element's default namespace.
                xmlSetNs(node, xmlNewNs(node, Xml(uri), prefix.empty() ? nullptr : Xml(prefix)));
            }
            break;
        }
        case KXDOM_ATTRIBUTE:
            CheckName(name);
            if (!namespaceURI.IsNull()) {
                Raise(E_INVALIDARG, u"Attribute nodes with a namespace cannot be made");
            }
            node = reinterpret_cast<xmlNodePtr>(xmlNewDocProp(doc, Xml(utf8), empty));
            break;
        // Text, CDATA, comment and fragment nodes ignore the name, so it is not checked; they
        // start out empty.
        case KXDOM_TEXT: node = xmlNewDocText(doc, empty); break;
        case KXDOM_CDATA_SECTION: node = xmlNewCDataBlock(doc, empty, 0); break;
        case KXDOM_PROCESSING_INSTRUCTION:
            CheckName(name);
            node = xmlNewDocPI(doc, Xml(utf8), empty);
            break;
        case KXDOM_COMMENT: node = xmlNewDocComment(doc, empty); break;
        case KXDOM_DOCUMENT_FRAGMENT: node = xmlNewDocFragment(doc); break;
        default: Raise(E_INVALIDARG, u"Nodes of this type cannot be made");
    }
    if (!node) {
        Raise(E_OUTOFMEMORY, u"No node");
    }
    Store().Adopt(node);
    return Store().Wrap(node);
}

KXDOMNode KXDOMDocument::CreateProcessingInstruction(const KXString& target, const KXString& data) const {
    const xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(Node());
    CheckName(target);
    const std::string utf8Target = ToUtf8(target);
    const std::string utf8Data = ToUtf8(data);
    const xmlNodePtr node = xmlNewDocPI(doc, Xml(utf8Target), Xml(utf8Data));
    if (!node) {
        Raise(E_OUTOFMEMORY, u"No processing instruction");
    }
    Store().Adopt(node);
    return Store().Wrap(node);
}

// ---------------------------------------------------------------------------------------------
// Transforms

KXString KXDOMNode::TransformNode(const KXDOMNode& stylesheet) const {
    KXString output;
    TransformNode(stylesheet, output);
    return output;
}

bool KXDOMNode::TransformNode(const KXDOMNode& stylesheet, KXString& output) const {
    xsltStylesheetPtr style = nullptr;
    xmlDocPtr result = Transform(Node(), stylesheet.Node(), style);
    xmlChar* text = nullptr;
    int size = 0;
    // The stylesheet must live until here, since its output settings decide the form of the text.
    const int saved = xsltSaveResultToString(&text, &size, result, style);
    xmlFreeDoc(result);
    xsltFreeStylesheet(style);
    // The result and the stylesheet are freed before this test, so the raise loses neither.
    if (saved != 0) {
        xmlFree(text);
        Raise(E_FAIL, u"The output of the transformation cannot be written");
    }
    // A result without content succeeds with a null text, which becomes a default string.
    output = text ? FromUtf8(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : KXString();
    xmlFree(text);
    // Failures raise, so a return means success.
    return true;
}

KXDOMDocument KXDOMNode::TransformNodeToObject(const KXDOMNode& stylesheet) const {
    xsltStylesheetPtr style = nullptr;
    xmlDocPtr result = Transform(Node(), stylesheet.Node(), style);
    xsltFreeStylesheet(style);
    // The new store takes the result tree as its own document, so the result is not freed here.
    KXSmartPtr<KXXMLStore> store(new KXXMLStore(result));
    return store->WrapDocument();
}

// XML documents as value classes over libxml2 and libxslt: documents, nodes, elements, text nodes,
// node lists and parse errors, with typed attributes, XPath selection, XSLT transforms, XSD
// validation and an indented text dump.
//
//   KXDOMDocument document = KXDOMDocument::Create();
//   if (!document.Load(u"<order id=\"7\"><line>a</line></order>", false)) {
//       KXDOMParseError error = document.GetLastParseError();   // code, line, position, reason
//   }
//   KXDOMElement order = document.GetRootElement();
//   order.GetAttrAsInteger(u"id");                             // 7
//   order.SelectNodes(u"line").GetLength();                    // 1
//
// - Selection expressions are XPath 1.0 (so "a[1]" is the first a); schemas are XSD.
// - A document never reads a file or URL that it names: no external entities, no external DTD
//   subset, no network, no XSLT document(), xsl:include or xsl:import, no xs:import of schemas.
//   Whitespace-only text between elements is dropped when a document is parsed.
// - Errors: Load and AddSchema answer false; every other failure raises orvcom::ComError with an
//   HRESULT and a text (E_POINTER for a call through an empty node, DISP_E_TYPEMISMATCH for an
//   attribute that does not convert, E_FAIL for a document, selection or stylesheet that libxml2
//   refuses, with its reason). Look-ups that find nothing give empty nodes; a missing attribute
//   gives false, 0 or an empty text.
// - Nodes share their document: a node keeps the whole document alive, also after the document
//   object is gone or loaded anew. A node made by a document and never attached lives as long as the
//   document. A node appended to a node of another document is copied into it, and the copy is what
//   the call returns.
// - A document and its nodes are used by one thread at a time; their reference counts are
//   interlocked.
#pragma once

#include <cstdint>
#include <vector>

#include "KXDouble.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

struct _xmlNode;
struct _xmlDoc;
class KXDOMDocument;
class KXDOMElement;
class KXDOMNodeList;
class KXDOMParseError;
class KXXMLStore;

enum KXDOMNodeType : int32_t {
    KXDOM_ANY = -1,
    KXDOM_INVALID = 0,
    KXDOM_ELEMENT = 1,
    KXDOM_ATTRIBUTE = 2,
    KXDOM_TEXT = 3,
    KXDOM_CDATA_SECTION = 4,
    KXDOM_ENTITY_REFERENCE = 5,
    KXDOM_ENTITY = 6,
    KXDOM_PROCESSING_INSTRUCTION = 7,
    KXDOM_COMMENT = 8,
    KXDOM_DOCUMENT = 9,
    KXDOM_DOCUMENT_TYPE = 10,
    KXDOM_DOCUMENT_FRAGMENT = 11,
    KXDOM_NOTATION = 12,
};

class KXDOMNode {
public:
    // An empty node.
    KXDOMNode() noexcept;
    KXDOMNode(const KXDOMNode& other) noexcept;
    KXDOMNode& operator=(const KXDOMNode& other) noexcept;
    virtual ~KXDOMNode();

    uint32_t AddRef() const noexcept;
    uint32_t Release() const noexcept;
    uint32_t NbRef() const noexcept;

    bool IsValid() const noexcept;
    // The same node; identity, not content.
    bool operator==(const KXDOMNode& other) const noexcept;

    KXDOMNode AppendChild(const KXDOMNode& child) const;
    // A reference child that is empty raises E_POINTER.
    KXDOMNode InsertBefore(const KXDOMNode& child, const KXDOMNode& reference) const;
    KXDOMNode Clone(bool deep) const;
    // This very object, counted once more.
    KXSmartPtr<KXDOMNode> CloneSP() const;

    KXDOMNodeList GetChildNodes() const;
    KXDOMNode GetFirstChildNode() const;
    KXDOMNode GetParentNode() const;
    KXDOMNodeType GetNodeType() const;
    // With KXDOM_ANY, whether the node has children; else whether a child has that type.
    bool HasChilds(KXDOMNodeType type = KXDOM_ANY) const;
    KXDOMElement AsElement() const;
    KXDOMDocument GetDocument() const;
    // The node name: the qualified name, or "#text", "#comment", "#document" and the like.
    KXString GetName() const;
    // The text of the node and everything under it.
    KXString GetText() const;
    void GetText(KXString& text) const;
    // The node as XML.
    KXString GetXML() const;
    // Replaces the content: an element's children by one text node, another node's value.
    void SetText(const KXString& text) const;
    // The value of a text, attribute, comment, CDATA or processing-instruction node, else empty.
    KXString GetValue(bool trim) const;
    // The value of the first child; false and an empty text without children.
    bool GetChildNodeValue(KXString& value, bool trim) const;
    // The nearest ancestor, from the parent on, of exactly that name.
    KXDOMNode GetAncestorNode(const KXString& name) const;
    KXDOMElement GetNextSiblingElement() const;
    KXDOMElement GetFirstChildElement() const;

    // XPath from this node; a node-set is expected.
    KXDOMNode SelectNode(const KXString& expression) const;
    KXDOMNodeList SelectNodes(const KXString& expression) const;
    bool ChildExists(const KXString& expression) const;
    // The first match's text (elements and the like) or trimmed value (attributes, text, CDATA),
    // else the default.
    KXString ValueOf(const KXString& expression, const KXString& defaultValue) const;

    // The output of the stylesheet (a document or its root element) applied to this node; a node
    // other than a document is transformed as the root of a document of its own.
    KXString TransformNode(const KXDOMNode& stylesheet) const;
    bool TransformNode(const KXDOMNode& stylesheet, KXString& output) const;
    KXDOMDocument TransformNodeToObject(const KXDOMNode& stylesheet) const;

    // Appends an indented form: text and attribute nodes as their trimmed value (escaped with
    // escape); other nodes as "<name attributes/>", "<name attributes>text</name>" for one text child,
    // or the children one level deeper between "<name attributes>" and "</name>", each on its line.
    // Attribute values are always escaped.
    void Format(KXString& out, uint32_t indentSize, bool escape, uint32_t level) const;

    // The libxml2 node when it is an element, a text node or a document, else null.
    _xmlNode* GetElementSP() const noexcept;
    _xmlNode* GetTextSP() const noexcept;
    _xmlDoc* GetDocumentSP() const noexcept;

protected:
    friend class KXXMLStore;
    friend class KXDOMNodeList;
    KXDOMNode(KXXMLStore* store, _xmlNode* node) noexcept;
    // A wrapper pinned to the node's tree, which holds the tree as a whole and never touches the node
    // (see KXXMLStore).
    KXDOMNode(KXXMLStore* store, _xmlNode* node, _xmlDoc* tree) noexcept;

    // The node, or raises E_POINTER for an empty one.
    _xmlNode* Node() const;
    // Inserts the child before the node, or at the end for null.
    KXDOMNode Insert(const KXDOMNode& child, _xmlNode* before) const;
    KXXMLStore& Store() const;

    KXSmartPtr<KXXMLStore> store_;
    // Null for the document of the store itself, which a new Load replaces.
    _xmlNode* node_ = nullptr;

private:
    void HoldNode() const noexcept;
    void DropNode() const noexcept;

    _xmlDoc* pinned_ = nullptr;
    mutable KXSafeCounter count_;
};

class KXDOMElement : public KXDOMNode {
public:
    KXDOMElement() noexcept = default;

    bool GetAttrAsBool(const KXString& name) const;
    int32_t GetAttrAsInteger(const KXString& name) const;
    KXString GetAttrAsString(const KXString& name, bool trim = false) const;
    void SetAttribute(const KXString& name, const char16_t* value) const;
    void SetAttribute(const KXString& name, const KXString& value) const;
    void SetAttribute(const KXString& name, int32_t value) const;
    void SetAttribute(const KXString& name, bool value) const;
    void SetAttribute(const KXString& name, const KXDouble& value) const;
    void RemoveAttribute(const KXString& name) const;

private:
    friend class KXDOMNode;
    friend class KXDOMDocument;
    friend class KXDOMNodeList;
    friend class KXXMLStore;
    KXDOMElement(KXXMLStore* store, _xmlNode* node) noexcept : KXDOMNode(store, node) {}
    KXDOMElement(KXXMLStore* store, _xmlNode* node, _xmlDoc* tree) noexcept : KXDOMNode(store, node, tree) {}
    // The attribute's text, or false when it is missing.
    bool ReadAttribute(const KXString& name, KXString& value) const;
    void WriteAttribute(const KXString& name, const KXString& value) const;
};

class KXDOMText : public KXDOMNode {
public:
    KXDOMText() noexcept = default;

private:
    friend class KXDOMDocument;
    KXDOMText(KXXMLStore* store, _xmlNode* node) noexcept : KXDOMNode(store, node) {}
};

class KXDOMNodeList {
public:
    KXDOMNodeList() noexcept;
    KXDOMNodeList(const KXDOMNodeList& other);
    KXDOMNodeList(KXDOMNodeList&& other) noexcept;
    KXDOMNodeList& operator=(const KXDOMNodeList& other);
    KXDOMNodeList& operator=(KXDOMNodeList&& other) noexcept;
    ~KXDOMNodeList();

    int32_t GetLength() const noexcept;
    // Back to the first node for GetNextNode and GetNextElement.
    void Reset() noexcept { next_ = 0; }
    // Empty at the end.
    KXDOMNode GetNextNode();
    KXDOMElement GetNextElement();
    // Empty out of range.
    KXDOMNode operator[](int32_t index) const;

private:
    friend class KXDOMNode;
    friend class KXXMLStore;
    KXDOMNodeList(KXXMLStore* store, std::vector<_xmlNode*> nodes, _xmlDoc* tree);
    void Hold() const noexcept;
    void Drop() const noexcept;

    KXSmartPtr<KXXMLStore> store_;
    _xmlDoc* doc_ = nullptr;  // the tree the nodes are in
    std::vector<_xmlNode*> nodes_;
    size_t next_ = 0;
};

class KXDOMParseError {
public:
    struct Data;

    KXDOMParseError() noexcept;
    KXDOMParseError(const KXDOMParseError& other) noexcept;
    KXDOMParseError& operator=(const KXDOMParseError& other) noexcept;
    ~KXDOMParseError();

    // 0 after a successful parse; otherwise 0xC00C0000 with libxml2's error number in the low bits.
    int32_t GetErrorCode() const noexcept;
    // The position in units of the text (or characters of the file) where parsing stopped.
    int32_t GetFilePosition() const noexcept;
    int32_t GetLine() const noexcept;
    int32_t GetLinePosition() const noexcept;
    KXString GetReason() const;
    // The line of the source that holds the error, cut to 1024 units around its position.
    KXString GetSourceText() const;
    KXString GetURL() const;

private:
    friend class KXDOMDocument;
    friend class KXXMLStore;
    explicit KXDOMParseError(const Data* data) noexcept;
    KXSmartPtrToConst<Data> data_;
};

class KXDOMDocument : public KXDOMNode {
public:
    // An empty document.
    KXDOMDocument() noexcept = default;
    static KXDOMDocument Create();

    // From a file when fromFile (a path, or a "file:" URL; other URLs are refused), else the text
    // itself, whose encoding declaration is ignored. True when the document is well-formed; on false
    // the document is empty and GetLastParseError tells why.
    bool Load(const KXString& source, bool fromFile) const;
    // UTF-8.
    void SaveToFile(const KXString& path) const;
    // Against the schema of the last AddSchema; raises when it is invalid or there is none.
    void Validate() const;
    // Makes the schema document the document's only schema; false when it is no valid XSD schema or
    // its target namespace is not the namespace given.
    bool AddSchema(const KXString& nameSpace, const KXDOMDocument& schema) const;
    KXDOMParseError GetLastParseError() const;

    KXDOMElement GetRootElement() const;
    void SetRootElement(const KXDOMElement& element) const;
    // With clean, blanks in the name become "_" and ( ) [ ] are left out.
    KXDOMElement CreateElement(const KXString& name, bool clean = false) const;
    KXDOMText CreateText(const KXString& text) const;
    KXDOMNode CreateNode(int32_t type, const KXString& name, const KXString& namespaceURI) const;
    KXDOMNode CreateProcessingInstruction(const KXString& target, const KXString& data) const;

private:
    friend class KXDOMNode;
    friend class KXXMLStore;
    explicit KXDOMDocument(KXXMLStore* store) noexcept : KXDOMNode(store, nullptr) {}
};

// "&" as "&amp;" first, then ">", "<", the double quote and the apostrophe.
KXString XMLEscape(const KXString& text);
// Without leading and trailing blanks, line feeds and carriage returns.
KXString TrimXMLText(const KXString& text);

// The XML data-type names.
enum KXXMLDataType : int32_t {
    KXXML_INVALID = 0,
    KXXML_BIN_BASE64,
    KXXML_BIN_HEX,
    KXXML_BOOLEAN,
    KXXML_CHAR,
    KXXML_STRING,
    KXXML_DATE,
    KXXML_DATETIME,
    KXXML_DATETIME_TZ,
    KXXML_TIME,
    KXXML_TIME_TZ,
    KXXML_FIXED_14_4,
    KXXML_FLOAT,
    KXXML_ENUMERATION,
    KXXML_INT,
    KXXML_NUMBER,
    KXXML_I1,
    KXXML_I2,
    KXXML_I4,
    KXXML_I8,
    KXXML_UI1,
    KXXML_UI2,
    KXXML_UI4,
    KXXML_UI8,
    KXXML_R4,
    KXXML_R8,
    KXXML_UUID,
    KXXML_URI,
    KXXML_ID,
    KXXML_DATA_TYPE_COUNT,
};
// "invalid" for a value outside the table.
const char16_t* KXXMLGetDataTypeAsString(KXXMLDataType type) noexcept;

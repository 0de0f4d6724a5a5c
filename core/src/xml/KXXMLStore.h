// What the XML classes share inside the library: the process's libxml2 settings, error capture,
// text conversions, and the store that owns one document's libxml2 trees.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxslt/xsltInternals.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ComBase.h"
#include "KXDOM.h"
#include "KXRefCount.h"
#include "KXString.h"

namespace KXXML {

// The process's settings, once: libxml2 initialised, and the entity and stylesheet loaders replaced
// by ones that refuse everything while an ErrorCapture lives on the calling thread (and do what they
// did before otherwise, for other users of the libraries in the process).
void Prepare();
// No XSLT extension of the transformation may read or write files or the network.
void ForbidAccess(xsltTransformContextPtr context);

// Every call into libxml2 or libxslt that parses, selects, validates or transforms runs while one
// exists: it collects what the libraries report on this thread, so that nothing is printed, and it
// makes the loaders refuse.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    bool HasError() const noexcept { return hasError_; }
    // The first error of level error or fatal.
    const xmlError& First() const noexcept { return first_; }
    const std::string& FirstMessage() const noexcept { return firstMessage_; }
    // Every message, the first error's first.
    KXString Text() const;

    void OnStructured(const xmlError& error);
    void OnGeneric(const std::string& message);

private:
    ErrorCapture* previous_;
    xmlStructuredErrorFunc previousStructured_;
    void* previousStructuredContext_;
    xmlGenericErrorFunc previousGeneric_;
    void* previousGenericContext_;
    bool hasError_ = false;
    xmlError first_{};
    std::string firstMessage_;
    std::string all_;
};

// UTF-8 from libxml2 to UTF-16 and back; a null text is empty.
KXString FromUtf8(const xmlChar* text);
KXString FromUtf8(const char* text, size_t length);
std::string ToUtf8(const KXString& text);
inline const xmlChar* Xml(const std::string& text) noexcept {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Raises orvcom::ComError with the HRESULT and the text.
[[noreturn]] void Raise(HRESULT hr, const KXString& text);
// Raises E_FAIL with what the capture collected, behind the text.
[[noreturn]] void RaiseCaptured(const ErrorCapture& capture, const char16_t* what);

// Reads what a document or a SAX parse is loaded from: a path or a "file:" URL, "\" taken as "/";
// false, with the reason, for any other URL or a file that cannot be read.
bool ReadFile(const KXString& source, std::string& bytes, KXString& reason);

// The DOM node type of a libxml2 node.
KXDOMNodeType TypeOf(const xmlNode* node) noexcept;

}  // namespace KXXML

struct KXDOMParseError::Data : public KXRefCount {
    int32_t code = 0;
    int32_t filePosition = 0;
    int32_t line = 0;
    int32_t linePosition = 0;
    KXString reason;
    KXString sourceText;
    KXString url;
};

// The libxml2 trees of one document and the bookkeeping that keeps every node a wrapper holds alive:
// a node wrapper counts itself in its node's _private field and in the count of its node's tree; a
// node list, and a wrapper taken from one, is a pin instead: it counts in its tree's count and in the
// store's pins, and touches no node. Nodes leave a tree without being freed as long as a wrapper
// holds one of them (or one inside them) or any pin lives; trees replaced by a new Load stay until
// their last wrapper and pin go.
class KXXMLStore : public KXRefCount {
public:
    // Takes the tree over.
    explicit KXXMLStore(xmlDocPtr doc);
    ~KXXMLStore() override;
    KXXMLStore(const KXXMLStore&) = delete;
    KXXMLStore& operator=(const KXXMLStore&) = delete;

    xmlDocPtr Doc() const noexcept { return trees_[0].doc; }
    // Puts a new tree in place; the old one goes now or with its last wrapper.
    void Replace(xmlDocPtr doc);

    void Hold(xmlNodePtr node) noexcept;
    void Drop(xmlNodePtr node) noexcept;
    // Pins: a node list, and the nodes taken from one, hold their tree as a whole instead of
    // counting on each node; while any pin lives, nothing that leaves a tree is freed, and what was
    // kept for them is looked at again when the last pin goes.
    void Pin(xmlDocPtr doc) noexcept;
    void Unpin(xmlDocPtr doc) noexcept;

    // A node made by the document and not attached: freed with its tree unless attached by then.
    void Adopt(xmlNodePtr node);
    // The node is part of a tree now.
    void Attached(xmlNodePtr node) noexcept {
        floating_.erase(node);
        deferred_.erase(node);
    }
    // The node was just unlinked from its tree: freed now, or kept while a wrapper holds it or a
    // node inside it.
    void Discard(xmlNodePtr node);
    // Discards every child of the node.
    void DiscardChildren(xmlNodePtr node);

    // A wrapper of the node: the document itself for a document node, empty for null.
    KXDOMNode Wrap(xmlNodePtr node);
    // The same, pinned to the node's tree (for nodes of a list), without touching the node.
    KXDOMNode WrapPinned(xmlNodePtr node, xmlDocPtr tree);
    KXDOMElement WrapElement(xmlNodePtr node, xmlDocPtr pinnedTo = nullptr);
    KXDOMDocument WrapDocument() { return KXDOMDocument(this); }
    KXDOMNodeList WrapList(std::vector<xmlNodePtr> nodes, xmlDocPtr tree) {
        return KXDOMNodeList(this, std::move(nodes), tree);
    }

    // The XPath context of the current tree, made once per tree.
    xmlXPathContextPtr XPathContext();

    KXDOMParseError lastParseError;
    // The schema of the last AddSchema; owned.
    xmlSchemaPtr schema = nullptr;

private:
    struct Tree {
        xmlDocPtr doc;
        size_t handles;
    };
    Tree* TreeOf(const xmlDoc* doc) noexcept;
    // One handle less on the tree; a replaced tree goes with its last.
    void ReleaseTree(Tree* tree) noexcept;
    // Frees what was kept for pins and is neither held nor attached.
    void Sweep() noexcept;
    // Frees the tree and the unattached nodes made in it.
    void FreeTree(xmlDocPtr doc) noexcept;
    static bool SubtreeHeld(xmlNodePtr node) noexcept;
    static void FreeNode(xmlNodePtr node) noexcept;

    // The current tree first, then replaced ones still held.
    std::vector<Tree> trees_;
    // Made or taken out, not attached: freed with their tree unless attached by then.
    std::unordered_set<xmlNodePtr> floating_;
    // Taken out while pins lived: freed when the last pin goes, unless held or attached by then.
    std::unordered_set<xmlNodePtr> deferred_;
    size_t pins_ = 0;
    xmlXPathContextPtr xpath_ = nullptr;
};

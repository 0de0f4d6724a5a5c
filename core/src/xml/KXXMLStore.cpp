/*
 * Runs libxml2 and libxslt for the XML classes and keeps a document's nodes in memory while
 * wrappers point at them. An ErrorCapture on the stack gathers this thread's library messages and
 * makes the process-wide loaders refuse; RaiseCaptured turns what it gathered into a ComError.
 * KXXMLStore owns a list of trees, the current one first. Nodes cut out of a tree pass through
 * Discard, which frees them or parks them in floating_ and deferred_. Parked nodes are freed when
 * the last pin ends or together with their tree, unless they were attached again.
 */
#include "KXXMLStore.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ComError.h"
#include "KXError.h"

namespace KXXML {

namespace {

// The innermost capture of this thread. Captures nest, each putting back the one before it, so
// they must end in the reverse order of their making.
thread_local ErrorCapture* glbCurrentCapture = nullptr;

void OnStructuredError(void* capture, xmlErrorPtr error) {
    if (capture && error) {
        static_cast<ErrorCapture*>(capture)->OnStructured(*error);
    }
}

// Keeps at most 1023 bytes; a longer message loses its tail.
std::string Formatted(const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

void OnGenericError(void* capture, const char* format, ...) {
    if (capture) {
        va_list args;
        va_start(args, format);
        static_cast<ErrorCapture*>(capture)->OnGeneric(Formatted(format, args));
        va_end(args);
    }
}

// libxslt reports through one process-wide channel: ours while this thread runs one of our calls,
// standard error otherwise, as libxslt does by itself.
void OnXsltError(void*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = Formatted(format, args);
    va_end(args);
    if (glbCurrentCapture) {
        glbCurrentCapture->OnGeneric(message);
    } else {
        std::fputs(message.c_str(), stderr);
    }
}

// The loaders are the process's, so they refuse only while this thread runs one of our calls: then a
// document names nothing that is ever read (entities, DTD subsets, schema imports, stylesheets).
xmlExternalEntityLoader glbPreviousEntityLoader = nullptr;
xsltDocLoaderFunc glbPreviousDocumentLoader = nullptr;
xsltSecurityPrefsPtr glbForbidAll = nullptr;

xmlParserInputPtr GuardedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
    if (!glbCurrentCapture) {
        return glbPreviousEntityLoader(url, id, context);
    }
    // The refusal is recorded as text, and the null result tells the parser that nothing was
    // loaded.
    glbCurrentCapture->OnGeneric(std::string("Loading of \"") + (url ? url : "") +
                                 "\" refused: documents do not read what they name");
    return nullptr;
}

xmlDocPtr GuardedDocumentLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) {
    if (!glbCurrentCapture) {
        return glbPreviousDocumentLoader(uri, dict, options, context, type);
    }
    glbCurrentCapture->OnGeneric(std::string("Loading of \"") + (uri ? reinterpret_cast<const char*>(uri) : "") +
                                 "\" refused: stylesheets do not read what they name");
    return nullptr;
}

// Each previous loader is saved before ours is installed. Saved afterwards, or in a second run, it
// would be our own guard, which would then call itself without end outside a capture.
void PrepareProcess() {
    xmlInitParser();
    glbPreviousEntityLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(GuardedEntityLoader);
    glbPreviousDocumentLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(GuardedDocumentLoader);
    xsltSetGenericErrorFunc(nullptr, OnXsltError);
    // Kept for the life of the process: every transformation of ours refers to it.
    glbForbidAll = xsltNewSecurityPrefs();
    for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                      XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK}) {
        xsltSetSecurityPrefs(glbForbidAll, option, xsltSecurityForbid);
    }
}

}  // namespace

// Threads that arrive during the first call wait until PrepareProcess has finished, so none goes
// on with half the settings.
void Prepare() {
    static std::once_flag once;
    std::call_once(once, PrepareProcess);
}

// glbForbidAll is null until PrepareProcess has run, so this belongs after Prepare; making an
// ErrorCapture is enough.
void ForbidAccess(xsltTransformContextPtr context) {
    xsltSetCtxtSecurityPrefs(glbForbidAll, context);
}

// The handlers in force are copied before ours replace them, so that the destructor can put them
// back. In a nested capture these are the outer capture's. The libraries hold the address of this
// object, which therefore must not move.
ErrorCapture::ErrorCapture()
    : previous_(glbCurrentCapture),
      previousStructured_(xmlStructuredError),
      previousStructuredContext_(xmlStructuredErrorContext),
      previousGeneric_(xmlGenericError),
      previousGenericContext_(xmlGenericErrorContext) {
    Prepare();
    glbCurrentCapture = this;
    // libxml2 keeps its error channels per thread.
    xmlSetStructuredErrorFunc(this, OnStructuredError);
    xmlSetGenericErrorFunc(this, OnGenericError);
}

ErrorCapture::~ErrorCapture() {
    xmlSetStructuredErrorFunc(previousStructuredContext_, previousStructured_);
    xmlSetGenericErrorFunc(previousGenericContext_, previousGeneric_);
    glbCurrentCapture = previous_;
}

// Only the first report of level error or fatal is kept as a structure, and its message goes to
// the front of all_. A warning "w" followed by an error "e" gives "e", a line break, then "w".
// Warnings and later errors are appended by OnGeneric.
void ErrorCapture::OnStructured(const xmlError& error) {
    std::string message = error.message ? error.message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (!hasError_ && error.level >= XML_ERR_ERROR) {
        hasError_ = true;
        first_ = error;
        // The texts belong to libxml2 and go with the next error.
        first_.message = nullptr;
        first_.file = nullptr;
        first_.str1 = first_.str2 = first_.str3 = nullptr;
        first_.ctxt = first_.node = nullptr;
        firstMessage_ = message;
        all_.insert(0, message + (all_.empty() ? "" : "\n"));
        return;
    }
    OnGeneric(message);
}

void ErrorCapture::OnGeneric(const std::string& message) {
    // The size is checked before appending, so the text can pass 16384 bytes by one message; later
    // ones are dropped.
    if (all_.size() < 16384 && !message.empty()) {
        if (!all_.empty() && all_.back() != '\n') {
            all_ += '\n';
        }
        all_ += message;
    }
}

KXString ErrorCapture::Text() const {
    std::string text = all_;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return FromUtf8(text.data(), text.size());
}

KXString FromUtf8(const xmlChar* text) {
    return text ? FromUtf8(reinterpret_cast<const char*>(text), xmlStrlen(text)) : KXString();
}

KXString FromUtf8(const char* text, size_t length) {
    KXString result;
    result.SetFromUTF8(std::string(text, length));
    return result;
}

std::string ToUtf8(const KXString& text) {
    return text.AsUTF8();
}

void Raise(HRESULT hr, const KXString& text) {
    throw orvcom::ComError(hr, std::u16string(text.c_str(), text.Length()), u"TessaroCore XML");
}

void RaiseCaptured(const ErrorCapture& capture, const char16_t* what) {
    KXString text(what);
    const KXString reason = capture.Text();
    // The colon is added only when there is a reason: "Load failed" with a captured "bad tag"
    // becomes "Load failed: bad tag".
    if (!reason.IsNull()) {
        text += u": ";
        text += reason;
    }
    Raise(E_FAIL, text);
}

bool ReadFile(const KXString& source, std::string& bytes, KXString& reason) {
    KXString path(source);
    if (path.Find(u"://") != KXString::npos || path.Find(u"file:") == 0) {
        // The longer prefix is tested first, because "file:" matches both forms and would leave
        // two extra slashes. Cutting seven units from a URL with three slashes leaves the third as
        // the root of the path.
        if (path.SubStr(0, 7).IsEqual(u"file://", KXString::kIgnoreCase)) {
            path = path.SubStr(7);
        } else if (path.SubStr(0, 5).IsEqual(u"file:", KXString::kIgnoreCase)) {
            path = path.SubStr(5);
        } else {
            reason = KXString(u"Only files can be loaded: ") + source;
            return false;
        }
    }
    path.Replace(u"\\", u"/");
    std::ifstream in(path.AsUTF8(), std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so the position is the file's size, and -1 stands for a
    // failed open. An empty file succeeds with empty bytes. After a failed read bytes has already
    // been resized, so its content counts only when the result is true.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size >= 0) {
        bytes.resize(static_cast<size_t>(size));
        in.seekg(0);
        in.read(bytes.data(), size);
    }
    if (size < 0 || !in) {
        reason = KXString(u"The file cannot be read: ") + source;
        return false;
    }
    return true;
}

KXDOMNodeType TypeOf(const xmlNode* node) noexcept {
    switch (node->type) {
        case XML_ELEMENT_NODE: return KXDOM_ELEMENT;
        case XML_ATTRIBUTE_NODE: return KXDOM_ATTRIBUTE;
        case XML_TEXT_NODE: return KXDOM_TEXT;
        case XML_CDATA_SECTION_NODE: return KXDOM_CDATA_SECTION;
        case XML_ENTITY_REF_NODE: return KXDOM_ENTITY_REFERENCE;
        case XML_ENTITY_NODE:
        case XML_ENTITY_DECL: return KXDOM_ENTITY;
        case XML_PI_NODE: return KXDOM_PROCESSING_INSTRUCTION;
        case XML_COMMENT_NODE: return KXDOM_COMMENT;
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE: return KXDOM_DOCUMENT;
        case XML_DOCUMENT_TYPE_NODE:
        case XML_DTD_NODE: return KXDOM_DOCUMENT_TYPE;
        case XML_DOCUMENT_FRAG_NODE: return KXDOM_DOCUMENT_FRAGMENT;
        case XML_NOTATION_NODE: return KXDOM_NOTATION;
        // Other libxml2 types, such as element declarations and namespace nodes, end here.
        default: return KXDOM_INVALID;
    }
}

}  // namespace KXXML

// ---------------------------------------------------------------------------------------------
// KXXMLStore

namespace {

// The wrappers of a node, counted in the pointer field libxml2 leaves to applications.
uintptr_t HandleCount(const xmlNode* node) noexcept {
    // The pointer's bits are the count itself, not an address, so a null field means that no
    // wrapper holds the node. Nothing else may use _private on these nodes.
    return reinterpret_cast<uintptr_t>(node->_private);
}
void AddHandles(xmlNodePtr node, intptr_t delta) noexcept {
    // The sum is unsigned and wraps, so a delta of -1 takes one away: a count of 3 becomes 2.
    node->_private = reinterpret_cast<void*>(HandleCount(node) + static_cast<uintptr_t>(delta));
}

}  // namespace

KXXMLStore::KXXMLStore(xmlDocPtr doc) {
    // Entry 0 is the current tree from here on. Replace overwrites it and ReleaseTree never erases
    // it, so Doc() can read it without a check.
    trees_.push_back({doc, 0});
}

KXXMLStore::~KXXMLStore() {
    // The XPath context refers to the current tree and so goes before it.
    if (xpath_) {
        xmlXPathFreeContext(xpath_);
    }
    if (schema) {
        xmlSchemaFree(schema);
    }
    for (const Tree& tree : trees_) {
        FreeTree(tree.doc);
    }
}

// The result points into trees_ and is valid only until that vector changes. Callers take null as
// "no count to keep".
KXXMLStore::Tree* KXXMLStore::TreeOf(const xmlDoc* doc) noexcept {
    for (Tree& tree : trees_) {
        if (tree.doc == doc) {
            return &tree;
        }
    }
    return nullptr;
}

void KXXMLStore::ReleaseTree(Tree* tree) noexcept {
    // The current tree stays even at zero handles; only replaced ones go.
    if (tree && --tree->handles == 0 && tree != &trees_[0]) {
        // The document is copied out first, because erasing moves later entries into the place
        // that tree points at.
        const xmlDocPtr doc = tree->doc;
        trees_.erase(trees_.begin() + (tree - trees_.data()));
        FreeTree(doc);
    }
}

void KXXMLStore::Hold(xmlNodePtr node) noexcept {
    AddHandles(node, 1);
    if (Tree* tree = TreeOf(node->doc)) {
        ++tree->handles;
    }
}

// A detached node whose count reaches zero is not freed here by itself; it stays in floating_
// until its tree goes, unless a sweep or another Discard takes it earlier. Releasing the tree
// comes last, as it may free the node.
void KXXMLStore::Drop(xmlNodePtr node) noexcept {
    AddHandles(node, -1);
    ReleaseTree(TreeOf(node->doc));
}

void KXXMLStore::Pin(xmlDocPtr doc) noexcept {
    ++pins_;
    if (Tree* tree = TreeOf(doc)) {
        ++tree->handles;
    }
}

void KXXMLStore::Unpin(xmlDocPtr doc) noexcept {
    // This pin still counts in its tree during the sweep, so the tree is released only after its
    // deferred nodes were looked at.
    if (--pins_ == 0 && !deferred_.empty()) {
        Sweep();
    }
    ReleaseTree(TreeOf(doc));
}

void KXXMLStore::Sweep() noexcept {
    // The roots are found before anything is freed.
    std::vector<xmlNodePtr> roots;
    // A node with a parent hangs in something else and goes with that, so only tops are collected.
    // Freeing a top also frees nodes inside it that may be in deferred_ too, hence the two passes.
    // A held top stays in floating_.
    for (xmlNodePtr node : deferred_) {
        if (!node->parent && !SubtreeHeld(node)) {
            roots.push_back(node);
        }
    }
    deferred_.clear();
    for (xmlNodePtr node : roots) {
        floating_.erase(node);
        FreeNode(node);
    }
}

void KXXMLStore::Replace(xmlDocPtr doc) {
    // The context was made for the old tree; XPathContext makes another when next asked.
    if (xpath_) {
        xmlXPathFreeContext(xpath_);
        xpath_ = nullptr;
    }
    const Tree old = trees_[0];
    trees_[0] = {doc, 0};
    // Pins count as handles too, so a tree with one node list and one wrapper has 2 and moves to
    // the end of trees_ until ReleaseTree brings it to zero.
    if (old.handles == 0) {
        FreeTree(old.doc);
    } else {
        trees_.push_back(old);
    }
}

void KXXMLStore::Adopt(xmlNodePtr node) {
    floating_.insert(node);
}

// Frees everything below the node as well, so the caller must know that nothing inside is held.
void KXXMLStore::FreeNode(xmlNodePtr node) noexcept {
    if (node->type == XML_ATTRIBUTE_NODE) {
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
    } else {
        xmlFreeNode(node);
    }
}

void KXXMLStore::FreeTree(xmlDocPtr doc) noexcept {
    // Only the unattached nodes of this tree; whatever hangs inside them goes with them. Their
    // parents are read before anything is freed.
    for (auto it = deferred_.begin(); it != deferred_.end();) {
        it = (*it)->doc == doc ? deferred_.erase(it) : std::next(it);
    }
    std::vector<xmlNodePtr> roots;
    for (auto it = floating_.begin(); it != floating_.end();) {
        if ((*it)->doc == doc) {
            if (!(*it)->parent) {
                roots.push_back(*it);
            }
            // Nested nodes leave the set as well, though only tops are freed directly; otherwise
            // their pointers would outlive them here.
            it = floating_.erase(it);
        } else {
            ++it;
        }
    }
    for (xmlNodePtr node : roots) {
        FreeNode(node);
    }
    // The document goes last, because freeing a node consults its document's dictionary to tell
    // which strings are shared.
    xmlFreeDoc(doc);
}

bool KXXMLStore::SubtreeHeld(xmlNodePtr top) noexcept {
    // An explicit stack keeps deeply nested documents from using up the call stack.
    std::vector<xmlNodePtr> pending{top};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        if (HandleCount(node) != 0) {
            return true;
        }
        // Attributes are not among an element's children and need their own walk. The type is
        // checked first because only elements have this field in use.
        if (node->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
                pending.push_back(reinterpret_cast<xmlNodePtr>(attribute));
            }
        }
        // Entity references share their entity's children: those are not part of this subtree.
        if (node->type != XML_ENTITY_REF_NODE) {
            for (xmlNodePtr child = node->children; child; child = child->next) {
                pending.push_back(child);
            }
        }
    }
    return false;
}

void KXXMLStore::Discard(xmlNodePtr node) {
    // Pins leave no mark on nodes, so while one lives a count of zero proves nothing, and the node
    // waits in both sets without being searched. Without pins, a held subtree waits in floating_
    // alone.
    if (pins_ > 0) {
        floating_.insert(node);
        deferred_.insert(node);
    } else if (SubtreeHeld(node)) {
        floating_.insert(node);
    } else {
        // The node may have been parked by an earlier call, so its entry goes before the memory
        // does.
        floating_.erase(node);
        FreeNode(node);
    }
}

void KXXMLStore::DiscardChildren(xmlNodePtr node) {
    // Unlinking moves node->children on to the next sibling, which ends the loop even when Discard
    // keeps the child.
    while (xmlNodePtr child = node->children) {
        xmlUnlinkNode(child);
        Discard(child);
    }
}

KXDOMNode KXXMLStore::Wrap(xmlNodePtr node) {
    if (!node) {
        return KXDOMNode();
    }
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
        return KXDOMNode(this, nullptr);
    }
    return KXDOMNode(this, node);
}

KXDOMNode KXXMLStore::WrapPinned(xmlNodePtr node, xmlDocPtr tree) {
    // Compares addresses only, where Wrap would read the node's type.
    if (node == reinterpret_cast<xmlNodePtr>(tree)) {
        return KXDOMNode(this, nullptr);
    }
    return KXDOMNode(this, node, tree);
}

KXDOMElement KXXMLStore::WrapElement(xmlNodePtr node, xmlDocPtr pinnedTo) {
    // Null and nodes of other types give an empty element. Unlike WrapPinned, this reads the node,
    // which must still be in memory.
    if (!node || node->type != XML_ELEMENT_NODE) {
        return KXDOMElement();
    }
    return pinnedTo ? KXDOMElement(this, node, pinnedTo) : KXDOMElement(this, node);
}

// The store keeps ownership, so callers must not free the result. It is shared between calls:
// namespaces registered in it remain until Replace drops it.
xmlXPathContextPtr KXXMLStore::XPathContext() {
    if (!xpath_) {
        xpath_ = xmlXPathNewContext(Doc());
        if (!xpath_) {
            KXXML::Raise(E_OUTOFMEMORY, u"No XPath context");
        }
    }
    return xpath_;
}

/*
 * Wraps libxml2 tree nodes in small value objects through which XML is read, edited, selected by
 * XPath and written out. A wrapper pairs a store with a node pointer; a store with a null node
 * stands for the document itself, and Node() resolves both cases to the pointer the methods work
 * on. Wrappers register their hold with the store, either on one node or on a whole pinned tree.
 * Edits therefore hand replaced or removed nodes to the store instead of freeing them here. Lists
 * from child and XPath queries keep raw pointers and pin the tree once for all of them.
 */
#include <libxml/xpathInternals.h>

#include <utility>

#include "ComObject.h"
#include "KXDOM.h"
#include "KXXMLStore.h"
#include "OleAuto.h"

using namespace KXXML;

namespace {

// Links the child without letting libxml2 merge text nodes, which would free a node that a wrapper
// holds.
void LinkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
    // The child must already be unlinked: its old neighbours are not touched here, so they would
    // keep pointing at it. Only the links are set, so the child must also belong to the parent's
    // document already.
    child->parent = parent;
    if (before) {
        child->next = before;
        child->prev = before->prev;
        if (before->prev) {
            before->prev->next = child;
        } else {
            parent->children = child;
        }
        before->prev = child;
    } else {
        // Without a node to stand before, the child goes to the end. An empty parent has neither
        // first nor last child, so both pointers end up on the new one.
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last) {
            parent->last->next = child;
        } else {
            parent->children = child;
        }
        parent->last = child;
    }
}

bool IsDocument(const xmlNode* node) noexcept {
    return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Gives the name as written in the markup: prefix "x" and local name "a" make "x:a". A node in a
// default namespace has a namespace without a prefix and yields the bare name.
KXString QualifiedName(const xmlNode* node) {
    KXString name;
    if (node->ns && node->ns->prefix) {
        name = FromUtf8(node->ns->prefix);
        name += u':';
    }
    name += FromUtf8(node->name);
    return name;
}

KXString Content(const xmlNode* node) {
    // xmlNodeGetContent returns a fresh string that the caller owns, hence the xmlFree once the
    // text is converted. For an element it joins the text of all descendants.
    xmlChar* content = xmlNodeGetContent(node);
    KXString text = FromUtf8(content);
    xmlFree(content);
    return text;
}

// Matches the prefix and name as spelled, not the namespace URI, so the same attribute under
// another prefix is not found. The node must be an element, since only elements carry the
// properties list.
xmlAttrPtr FindAttribute(const xmlNode* element, const KXString& name) {
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next) {
        if (QualifiedName(reinterpret_cast<const xmlNode*>(attribute)) == name) {
            return attribute;
        }
    }
    return nullptr;
}

// One text child with the value, taken literally (no entity references are read from it).
void SetLiteralChild(xmlNodePtr node, const std::string& value) {
    // An empty value adds no child at all, so a node set to empty text has no first child
    // afterwards.
    if (!value.empty()) {
        LinkChild(node, xmlNewDocText(node->doc, Xml(value)), nullptr);
    }
}

void CheckName(const KXString& name, const char16_t* what) {
    const std::string utf8 = ToUtf8(name);
    // xmlValidateQName returns 0 for a valid name, and its second argument of 0 forbids blanks
    // around the name. A name such as "a:b" passes, while "1a" or "a b" raises.
    if (name.IsNull() || xmlValidateQName(Xml(utf8), 0) != 0) {
        Raise(E_FAIL, KXString(what) + u" \"" + name + u"\" is no valid XML name");
    }
}

// What may hang under a node of the type, as the DOM says.
void CheckInsert(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr replacingRoot) {
    // Walks from the parent up to the top. Meeting the child on the way, or at the very start,
    // means the insertion would close a loop in the tree, which any later walk would follow
    // without end.
    for (xmlNodePtr up = parent; up; up = up->parent) {
        if (up == child) {
            Raise(E_FAIL, u"A node cannot be inserted under itself");
        }
    }
    switch (parent->type) {
        case XML_ELEMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE: break;
        default: Raise(E_FAIL, u"This node cannot have children");
    }
    switch (child->type) {
        case XML_ELEMENT_NODE:
            if (IsDocument(parent)) {
                const xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
                // The present root may be inserted again, which merely moves it among the comments
                // and instructions around it. Any other element beside an existing root is
                // refused.
                if (root && root != child && root != replacingRoot) {
                    Raise(E_FAIL, u"Only one top level element is allowed in an XML document");
                }
            }
            return;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
            if (IsDocument(parent)) {
                Raise(E_FAIL, u"Text cannot stand at the top level of an XML document");
            }
            return;
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE: return;
        default: Raise(E_FAIL, u"A node of this type cannot be inserted as a child");
    }
}

KXString Spaces(uint32_t count) {
    return count ? KXString(u' ', count) : KXString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life

KXDOMNode::KXDOMNode() noexcept = default;

// Holds the single node. With a null node nothing is held and the wrapper stands for the store's
// document.
KXDOMNode::KXDOMNode(KXXMLStore* store, xmlNodePtr node) noexcept : store_(store), node_(node) {
    HoldNode();
}

KXDOMNode::KXDOMNode(KXXMLStore* store, xmlNodePtr node, xmlDocPtr tree) noexcept
    : store_(store), node_(node), pinned_(node ? tree : nullptr) {
    // With a tree given, the wrapper pins that whole tree rather than the one node. A null node
    // drops the tree as well, since there is nothing to release later.
    HoldNode();
}

KXDOMNode::KXDOMNode(const KXDOMNode& other) noexcept
    : store_(other.store_), node_(other.node_), pinned_(other.pinned_) {
    HoldNode();
}

KXDOMNode& KXDOMNode::operator=(const KXDOMNode& other) noexcept {
    if (this != &other) {
        // The new node is held before the old one is released, so assigning between two wrappers
        // of the same node never lets its count fall to zero in between. The reference count of
        // this object is left alone, because it counts pointers to the wrapper and is no part of
        // its value.
        other.HoldNode();
        // A counted copy keeps the old store alive until the old node has been released from it,
        // even if this wrapper was its last user.
        const KXSmartPtr<KXXMLStore> oldStore = store_;
        xmlNodePtr oldNode = node_;
        const xmlDocPtr oldPinned = pinned_;
        store_ = other.store_;
        node_ = other.node_;
        pinned_ = other.pinned_;
        if (oldNode) {
            oldPinned ? oldStore->Unpin(oldPinned) : oldStore->Drop(oldNode);
        }
    }
    return *this;
}

KXDOMNode::~KXDOMNode() {
    DropNode();
}

// Pin and Hold are separate counts, and pinned_ decides which one is used. DropNode makes the same
// choice, so node_ and pinned_ must not change between the two calls except as the assignment does
// it, with saved copies.
void KXDOMNode::HoldNode() const noexcept {
    if (node_) {
        pinned_ ? store_->Pin(pinned_) : store_->Hold(node_);
    }
}

void KXDOMNode::DropNode() const noexcept {
    if (node_) {
        pinned_ ? store_->Unpin(pinned_) : store_->Drop(node_);
    }
}

uint32_t KXDOMNode::AddRef() const noexcept {
    return ++count_;
}

uint32_t KXDOMNode::Release() const noexcept {
    // The count is copied first because the object, and count_ with it, is gone after the delete.
    const uint32_t n = --count_;
    if (n == 0) {
        delete this;
    }
    return n;
}

uint32_t KXDOMNode::NbRef() const noexcept {
    return count_;
}

bool KXDOMNode::IsValid() const noexcept {
    // Only the store decides: a wrapper with a store and no node is the document and therefore
    // valid.
    return !store_.IsNull();
}

// How the node is held does not matter, so a pinned wrapper equals a plain one on the same node.
bool KXDOMNode::operator==(const KXDOMNode& other) const noexcept {
    return store_ == other.store_ && node_ == other.node_;
}

xmlNodePtr KXDOMNode::Node() const {
    if (!store_) {
        Raise(E_POINTER, u"The node is empty");
    }
    // The cast works because xmlDoc begins with the same fields as xmlNode, from the type through
    // the children and sibling links to doc. Callers may use those common fields on the result;
    // anything beyond needs a look at the type first.
    return node_ ? node_ : reinterpret_cast<xmlNodePtr>(store_->Doc());
}

KXXMLStore& KXDOMNode::Store() const {
    if (!store_) {
        Raise(E_POINTER, u"The node is empty");
    }
    return *store_;
}

// ---------------------------------------------------------------------------------------------
// Structure

KXDOMNode KXDOMNode::AppendChild(const KXDOMNode& child) const {
    return Insert(child, nullptr);
}

KXDOMNode KXDOMNode::InsertBefore(const KXDOMNode& child, const KXDOMNode& reference) const {
    if (!reference.IsValid()) {
        Raise(E_POINTER, u"The reference node is empty");
    }
    const xmlNodePtr before = reference.Node();
    // The parent is compared as well as the store, since Insert trusts that the reference is
    // linked under this node when it splices the new child in front of it.
    if (reference.store_ != store_ || before->parent != Node()) {
        Raise(E_INVALIDARG, u"The reference node is not a child of this node");
    }
    return Insert(child, before);
}

// Shared by AppendChild, with a null position meaning the end, and InsertBefore. A node of the
// same document is moved, while one from elsewhere is copied and the original stays where it was.
// The returned wrapper is then the copy, so callers should go on with the result and not with the
// argument.
KXDOMNode KXDOMNode::Insert(const KXDOMNode& child, xmlNodePtr before) const {
    const xmlNodePtr parent = Node();
    xmlNodePtr node = child.Node();
    KXXMLStore& store = Store();
    // Inserting a node before itself changes nothing. Going on would unlink it and then link it in
    // front of itself.
    if (node == before) {
        return child;
    }
    // Checked before anything is copied or unlinked, so a refused insertion leaves both trees as
    // they were.
    CheckInsert(parent, node, nullptr);
    if (child.store_ != store_ || node->doc != parent->doc) {
        node = xmlDocCopyNode(node, parent->doc, 1);
        if (!node) {
            Raise(E_OUTOFMEMORY, u"The node could not be copied");
        }
    }
    if (node->type == XML_DOCUMENT_FRAG_NODE) {
        // A fragment gives up its children one by one and is returned empty. Taking the first each
        // time keeps their order: children a and b put before x give a x, then a b x.
        while (xmlNodePtr moved = node->children) {
            xmlUnlinkNode(moved);
            LinkChild(parent, moved, before);
            store.Attached(moved);
            if (moved->type == XML_ELEMENT_NODE) {
                // A moved element may still point to a namespace declared on its former ancestors.
                // This gives the subtree declarations that are in scope at its new place.
                xmlReconciliateNs(parent->doc, moved);
            }
        }
        return store.Wrap(node);
    }
    // Unlinking must come first, because LinkChild overwrites the sibling pointers that are needed
    // to close the gap at the old place.
    xmlUnlinkNode(node);
    LinkChild(parent, node, before);
    store.Attached(node);
    if (node->type == XML_ELEMENT_NODE) {
        xmlReconciliateNs(parent->doc, node);
    }
    return store.Wrap(node);
}

KXDOMNode KXDOMNode::Clone(bool deep) const {
    const xmlNodePtr node = Node();
    if (IsDocument(node)) {
        // Copying a document makes a second store with a tree of its own, so changes to the copy
        // do not reach this one. Without deep the new document has no children.
        xmlDocPtr copy = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(node), deep ? 1 : 0);
        if (!copy) {
            Raise(E_OUTOFMEMORY, u"The document could not be copied");
        }
        KXSmartPtr<KXXMLStore> store(new KXXMLStore(copy));
        return store->WrapDocument();
    }
    // Without deep an element keeps its attributes.
    const xmlNodePtr copy = xmlDocCopyNode(node, node->doc, deep ? 1 : 2);
    if (!copy) {
        Raise(E_OUTOFMEMORY, u"The node could not be copied");
    }
    // The copy belongs to the same document but hangs under no parent, so freeing the tree would
    // not reach it. It is therefore handed to the store before it is wrapped.
    Store().Adopt(copy);
    return Store().Wrap(copy);
}

KXSmartPtr<KXDOMNode> KXDOMNode::CloneSP() const {
    // Gives a counted pointer to this very object and copies nothing. Release deletes the object
    // at zero, so it must have been made with new.
    return KXSmartPtr<KXDOMNode>(const_cast<KXDOMNode*>(this));
}

KXDOMNodeList KXDOMNode::GetChildNodes() const {
    // The list is a snapshot: nodes inserted or removed later do not change which pointers it
    // contains.
    std::vector<xmlNodePtr> nodes;
    const xmlNodePtr node = Node();
    if (node->type != XML_ENTITY_REF_NODE || node->children) {
        for (xmlNodePtr child = node->children; child; child = child->next) {
            nodes.push_back(child);
        }
    }
    return Store().WrapList(std::move(nodes), node->doc);
}

KXDOMNode KXDOMNode::GetFirstChildNode() const {
    return Store().Wrap(Node()->children);
}

KXDOMNode KXDOMNode::GetParentNode() const {
    const xmlNodePtr node = Node();
    // libxml2 records the owning element as an attribute's parent, but in the DOM an attribute has
    // none. The document ends the way up, which is also what stops the loop in GetAncestorNode.
    if (node->type == XML_ATTRIBUTE_NODE || IsDocument(node)) {
        return KXDOMNode();
    }
    return Store().Wrap(node->parent);
}

KXDOMNodeType KXDOMNode::GetNodeType() const {
    return TypeOf(Node());
}

bool KXDOMNode::HasChilds(KXDOMNodeType type) const {
    for (xmlNodePtr child = Node()->children; child; child = child->next) {
        // Looks at direct children only, and KXDOM_ANY accepts the first one whatever its type.
        if (type == KXDOM_ANY || TypeOf(child) == type) {
            return true;
        }
    }
    return false;
}

KXDOMElement KXDOMNode::AsElement() const {
    return Store().WrapElement(Node());
}

KXDOMDocument KXDOMNode::GetDocument() const {
    // As in the DOM, the document has no owner document and answers with an empty wrapper.
    if (IsDocument(Node())) {
        return KXDOMDocument();
    }
    return Store().WrapDocument();
}

KXString KXDOMNode::GetName() const {
    const xmlNodePtr node = Node();
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE: return QualifiedName(node);
        case XML_TEXT_NODE: return u"#text";
        case XML_CDATA_SECTION_NODE: return u"#cdata-section";
        case XML_COMMENT_NODE: return u"#comment";
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE: return u"#document";
        case XML_DOCUMENT_FRAG_NODE: return u"#document-fragment";
        // Processing instructions land here and give their target; entity references give the
        // entity's name.
        default: return FromUtf8(node->name);
    }
}

KXString KXDOMNode::GetText() const {
    return Content(Node());
}

void KXDOMNode::GetText(KXString& text) const {
    text = GetText();
}

KXString KXDOMNode::GetXML() const {
    const xmlNodePtr node = Node();
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) {
        Raise(E_OUTOFMEMORY, u"No buffer for the XML text");
    }
    if (IsDocument(node)) {
        // Dumping the children one at a time, each followed by a line break, leaves out the XML
        // declaration that dumping the whole document would put in front.
        for (xmlNodePtr child = node->children; child; child = child->next) {
            xmlNodeDump(buffer, node->doc, child, 0, 0);
            xmlBufferCCat(buffer, "\n");
        }
    } else {
        xmlNodeDump(buffer, node->doc, node, 0, 0);
    }
    // The content belongs to the buffer, so it has to be converted before the buffer is freed.
    KXString text = FromUtf8(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    // libxml2 writes an attribute with the blank that separates it from the tag name, so an
    // attribute a of value 1 comes out as " a="1"" and loses that blank here.
    if (node->type == XML_ATTRIBUTE_NODE) {
        text.LTrim(u' ');
    }
    return text;
}

void KXDOMNode::SetText(const KXString& text) const {
    const xmlNodePtr node = Node();
    const std::string value = ToUtf8(text);
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_FRAG_NODE:
            // The old children go through the store because wrappers may still hold them. One
            // literal text child replaces them all, so markup in the text stays plain characters.
            Store().DiscardChildren(node);
            SetLiteralChild(node, value);
            return;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        // For these types xmlNodeSetContent stores the string as it is. On an element it would
        // read entity references, which is why elements take the other branch.
        case XML_PI_NODE: xmlNodeSetContent(node, Xml(value)); return;
        default: Raise(E_FAIL, u"The text of this node cannot be set");
    }
}

KXString KXDOMNode::GetValue(bool trim) const {
    const xmlNodePtr node = Node();
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_ATTRIBUTE_NODE: return trim ? TrimXMLText(Content(node)) : Content(node);
        // Elements, fragments and the document have no value of their own; their text is read with
        // GetText.
        default: return KXString();
    }
}

bool KXDOMNode::GetChildNodeValue(KXString& value, bool trim) const {
    const KXDOMNode child = GetFirstChildNode();
    if (!child.IsValid()) {
        value.Clear();
        return false;
    }
    // Only the first child counts: with text x, an element and text y, the value is x. If the
    // first child is an element, the value is a null string and the result is still true.
    value = child.GetValue(trim);
    return true;
}

KXDOMNode KXDOMNode::GetAncestorNode(const KXString& name) const {
    // The search starts at the parent, so a node never finds itself. Names are compared with their
    // prefix.
    for (KXDOMNode up = GetParentNode(); up.IsValid(); up = up.GetParentNode()) {
        if (up.GetName() == name) {
            return up;
        }
    }
    return KXDOMNode();
}

KXDOMElement KXDOMNode::GetNextSiblingElement() const {
    // Text, comments and other nodes in between are passed over, so line breaks used as layout
    // between tags do not get in the way.
    xmlNodePtr sibling = Node()->next;
    while (sibling && sibling->type != XML_ELEMENT_NODE) {
        sibling = sibling->next;
    }
    return Store().WrapElement(sibling);
}

KXDOMElement KXDOMNode::GetFirstChildElement() const {
    xmlNodePtr child = Node()->children;
    while (child && child->type != XML_ELEMENT_NODE) {
        child = child->next;
    }
    return Store().WrapElement(child);
}

// The three raw getters take no hold. Their pointers are good only as long as a wrapper or
// something else keeps the node.
xmlNodePtr KXDOMNode::GetElementSP() const noexcept {
    return store_ && node_ && node_->type == XML_ELEMENT_NODE ? node_ : nullptr;
}

xmlNodePtr KXDOMNode::GetTextSP() const noexcept {
    return store_ && node_ && node_->type == XML_TEXT_NODE ? node_ : nullptr;
}

xmlDocPtr KXDOMNode::GetDocumentSP() const noexcept {
    // A null node is the sign for the document, so this is the only one of the three that answers
    // for it.
    return store_ && !node_ ? store_->Doc() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Selection

namespace {

// The nodes the expression selects from the node; namespace nodes, which are no nodes of the
// tree, are left out.
std::vector<xmlNodePtr> Select(KXXMLStore& store, xmlNodePtr node, const KXString& expression) {
    // Must exist before the evaluation, so that libxml2's messages are caught and can go into the
    // exception.
    const ErrorCapture capture;
    xmlXPathContextPtr own = nullptr;
    // The store lends its own context for its main document. A node from another tree needs a
    // context bound to that tree, and only such a private one is freed below.
    xmlXPathContextPtr context = node->doc == store.Doc() ? store.XPathContext() : (own = xmlXPathNewContext(node->doc));
    if (!context) {
        Raise(E_OUTOFMEMORY, u"No XPath context");
    }
    const std::string utf8 = ToUtf8(expression);
    xmlXPathObjectPtr result = xmlXPathNodeEval(node, Xml(utf8), context);
    if (own) {
        xmlXPathFreeContext(own);
    }
    if (!result) {
        RaiseCaptured(capture, (KXString(u"The expression \"") + expression + u"\" cannot be evaluated").c_str());
    }
    std::vector<xmlNodePtr> nodes;
    if (result->type == XPATH_NODESET) {
        // An expression that matches nothing may leave the node set null. That is an empty result
        // and no error.
        if (const xmlNodeSetPtr set = result->nodesetval; set && set->nodeNr > 0) {
            nodes.assign(set->nodeTab, set->nodeTab + set->nodeNr);
            // Only the namespace axis gives them; other results are not looked at node by node.
            if (expression.Find(u"namespace") != KXString::npos) {
                // A namespace result is an xmlNs stored as if it were a node, with its type at the
                // same place. These entries are copies that die with the result object, so their
                // pointers must not reach the caller.
                std::erase_if(nodes, [](xmlNodePtr node) { return node->type == XML_NAMESPACE_DECL; });
            }
        }
        xmlXPathFreeObject(result);
        return nodes;
    }
    // Expressions such as count(a) give a number and end up here. The object is freed first
    // because Raise does not come back.
    xmlXPathFreeObject(result);
    Raise(E_FAIL, KXString(u"The expression \"") + expression + u"\" does not give a node set");
}

}  // namespace

KXDOMNode KXDOMNode::SelectNode(const KXString& expression) const {
    const std::vector<xmlNodePtr> nodes = Select(Store(), Node(), expression);
    return nodes.empty() ? KXDOMNode() : Store().Wrap(nodes.front());
}

KXDOMNodeList KXDOMNode::SelectNodes(const KXString& expression) const {
    return Store().WrapList(Select(Store(), Node(), expression), Node()->doc);
}

bool KXDOMNode::ChildExists(const KXString& expression) const {
    // Despite the name, the expression decides where to look: any selected node counts, not just a
    // child.
    return !Select(Store(), Node(), expression).empty();
}

KXString KXDOMNode::ValueOf(const KXString& expression, const KXString& defaultValue) const {
    const KXDOMNode found = SelectNode(expression);
    // The default stands in only when nothing matches. A matching but empty node gives its empty
    // text.
    if (!found.IsValid()) {
        return defaultValue;
    }
    switch (found.GetNodeType()) {
        case KXDOM_ATTRIBUTE:
        case KXDOM_TEXT:
        // Attribute and text values are trimmed, while the text of an element is returned with its
        // blanks.
        case KXDOM_CDATA_SECTION: return found.GetValue(true);
        default: return found.GetText();
    }
}

// ---------------------------------------------------------------------------------------------
// Text form

void KXDOMNode::Format(KXString& out, uint32_t indentSize, bool escape, uint32_t level) const {
    // Writes the node and its subtree as indented text by recursion. With an indent of 2, an
    // element a that holds b with text 1 gives three lines: the start tag of a, b on one line
    // behind two blanks, and the end tag of a.
    const xmlNodePtr node = Node();
    if (node->type == XML_TEXT_NODE || node->type == XML_ATTRIBUTE_NODE) {
        // Text among other children is trimmed and gets neither indent nor line break, so blank
        // text between tags disappears.
        const KXString value = GetValue(true);
        out += escape ? XMLEscape(value) : value;
        return;
    }
    const KXString name = GetName();
    const KXString indent = Spaces(indentSize * level);
    out += indent;
    out += u'<';
    out += name;
    if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
            out += u' ';
            out += QualifiedName(reinterpret_cast<xmlNodePtr>(attribute));
            out += u"=\"";
            // Attribute values are escaped whatever the escape flag says; the flag governs text
            // only.
            out += XMLEscape(Content(reinterpret_cast<xmlNodePtr>(attribute)));
            out += u'"';
        }
    }
    // In libxml2 the children of an entity reference lead to the entity's declaration, not to
    // nodes below it, so they are not followed.
    const xmlNodePtr first = node->type == XML_ENTITY_REF_NODE ? nullptr : node->children;
    if (!first) {
        out += u"/>\n";
        return;
    }
    // A lone text child stays on the line of its tags and is not trimmed, because added layout or
    // lost blanks would change the value.
    if (!first->next && first->type == XML_TEXT_NODE) {
        const KXString text = Content(first);
        out += u'>';
        out += escape ? XMLEscape(text) : text;
        out += u"</";
        out += name;
        out += u">\n";
        return;
    }
    out += u">\n";
    for (xmlNodePtr child = first; child; child = child->next) {
        Store().Wrap(child).Format(out, indentSize, escape, level + 1);
    }
    out += indent;
    out += u"</";
    out += name;
    out += u">\n";
}

// ---------------------------------------------------------------------------------------------
// KXDOMElement

bool KXDOMElement::ReadAttribute(const KXString& name, KXString& value) const {
    const xmlAttrPtr attribute = FindAttribute(Node(), name);
    // A missing attribute returns false and leaves value untouched, whereas an empty one returns
    // true with empty text.
    if (!attribute) {
        return false;
    }
    value = Content(reinterpret_cast<xmlNodePtr>(attribute));
    return true;
}

namespace {

// The attribute's text as a value of the type, by the rules of variant conversion.
orvcom::Variant Converted(const KXString& name, const KXString& text, VARTYPE type, const char16_t* what) {
    orvcom::Variant value = orvcom::Variant::Str(std::u16string_view(text.c_str(), text.Length()));
    const HRESULT hr = value.ChangeType(type);
    // The conversion's own HRESULT is passed on, with the attribute's name and text in the
    // message.
    if (FAILED(hr)) {
        Raise(hr, KXString(u"The attribute ") + name + u" = \"" + text + u"\" is no " + what);
    }
    return value;
}

KXString TextOf(orvcom::Variant value) {
    const HRESULT hr = value.ChangeType(VT_BSTR);
    if (FAILED(hr)) {
        Raise(hr, u"The value has no text form");
    }
    // The view points into the string owned by the variant, so the text is copied out before the
    // variant goes away.
    const std::u16string_view text = orvcom::BstrView(value.bstrVal);
    return KXString().Assign(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

bool KXDOMElement::GetAttrAsBool(const KXString& name) const {
    KXString text;
    // A missing attribute counts as false, but one whose text does not convert raises instead of
    // turning into false.
    return ReadAttribute(name, text) && Converted(name, text, VT_BOOL, u"Boolean").boolVal != VARIANT_FALSE;
}

int32_t KXDOMElement::GetAttrAsInteger(const KXString& name) const {
    KXString text;
    // Zero also stands for a missing attribute; use ReadAttribute where the two must be told
    // apart.
    return ReadAttribute(name, text) ? Converted(name, text, VT_I4, u"integer").lVal : 0;
}

KXString KXDOMElement::GetAttrAsString(const KXString& name, bool trim) const {
    KXString text;
    if (!ReadAttribute(name, text)) {
        return KXString();
    }
    return trim ? TrimXMLText(text) : text;
}

void KXDOMElement::WriteAttribute(const KXString& name, const KXString& value) const {
    const xmlNodePtr element = Node();
    // Checked before anything changes, so a bad name leaves the element as it was.
    CheckName(name, u"The attribute name");
    const std::string utf8 = ToUtf8(value);
    if (const xmlAttrPtr attribute = FindAttribute(element, name)) {
        // An existing attribute keeps its node and only its text is replaced, so wrappers on the
        // attribute stay valid and see the new value.
        Store().DiscardChildren(reinterpret_cast<xmlNodePtr>(attribute));
        SetLiteralChild(reinterpret_cast<xmlNodePtr>(attribute), utf8);
        return;
    }
    const std::string utf8Name = ToUtf8(name);
    // xmlNewProp sets no namespace and keeps a name like "x:a" whole as the local name.
    // FindAttribute compares the joined form, so it finds the attribute again under that name.
    if (!xmlNewProp(element, Xml(utf8Name), Xml(utf8))) {
        Raise(E_OUTOFMEMORY, u"The attribute could not be made");
    }
}

void KXDOMElement::SetAttribute(const KXString& name, const char16_t* value) const {
    WriteAttribute(name, KXString(value));
}

void KXDOMElement::SetAttribute(const KXString& name, const KXString& value) const {
    WriteAttribute(name, value);
}

void KXDOMElement::SetAttribute(const KXString& name, int32_t value) const {
    // Numbers and Booleans become text by variant conversion, the counterpart of what
    // GetAttrAsInteger and GetAttrAsBool do on reading.
    WriteAttribute(name, TextOf(orvcom::Variant::I4(value)));
}

void KXDOMElement::SetAttribute(const KXString& name, bool value) const {
    WriteAttribute(name, TextOf(orvcom::Variant::Bool(value)));
}

void KXDOMElement::SetAttribute(const KXString& name, const KXDouble& value) const {
    WriteAttribute(name, TextOf(orvcom::Variant::R8(value.GetValue())));
}

void KXDOMElement::RemoveAttribute(const KXString& name) const {
    if (const xmlAttrPtr attribute = FindAttribute(Node(), name)) {
        // Unlinked first, so that the element no longer refers to the attribute when the store
        // takes it. A name that is not found is no error.
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(attribute));
        Store().Discard(reinterpret_cast<xmlNodePtr>(attribute));
    }
}

// ---------------------------------------------------------------------------------------------
// KXDOMNodeList

KXDOMNodeList::KXDOMNodeList() noexcept = default;

KXDOMNodeList::KXDOMNodeList(KXXMLStore* store, std::vector<xmlNodePtr> nodes, xmlDocPtr tree)
    : store_(store), doc_(tree), nodes_(std::move(nodes)) {
    // One pin on the tree covers all the pointers, however many there are.
    Hold();
}

KXDOMNodeList::KXDOMNodeList(const KXDOMNodeList& other)
    : store_(other.store_), doc_(other.doc_), nodes_(other.nodes_), next_(other.next_) {
    // The copy takes its own pin and goes on from the same reading position.
    Hold();
}

KXDOMNodeList::KXDOMNodeList(KXDOMNodeList&& other) noexcept
    : store_(std::move(other.store_)), doc_(other.doc_), nodes_(std::move(other.nodes_)), next_(other.next_) {
    // The pin moves over with the pointers. Emptying the source is what keeps its destructor from
    // releasing that pin a second time.
    other.nodes_.clear();
}

KXDOMNodeList& KXDOMNodeList::operator=(const KXDOMNodeList& other) {
    if (this != &other) {
        // The copy is finished before this list is touched, so running out of memory leaves it
        // unchanged.
        KXDOMNodeList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KXDOMNodeList& KXDOMNodeList::operator=(KXDOMNodeList&& other) noexcept {
    if (this != &other) {
        // Must come first, since Drop reads the store, tree and nodes that the next lines replace.
        Drop();
        store_ = std::move(other.store_);
        doc_ = other.doc_;
        nodes_ = std::move(other.nodes_);
        other.nodes_.clear();
        next_ = other.next_;
    }
    return *this;
}

KXDOMNodeList::~KXDOMNodeList() {
    Drop();
}

void KXDOMNodeList::Hold() const noexcept {
    // Being non-empty doubles as the sign that a pin is held, so nodes_ may not become empty or
    // non-empty without the matching call. An empty list may have no store at all.
    if (!nodes_.empty()) {
        store_->Pin(doc_);
    }
}

void KXDOMNodeList::Drop() const noexcept {
    if (!nodes_.empty()) {
        store_->Unpin(doc_);
    }
}

int32_t KXDOMNodeList::GetLength() const noexcept {
    return static_cast<int32_t>(nodes_.size());
}

KXDOMNode KXDOMNodeList::GetNextNode() {
    // Each node handed out pins the tree itself and so may outlive the list. Past the end the
    // result is an empty wrapper.
    return next_ < nodes_.size() ? store_->WrapPinned(nodes_[next_++], doc_) : KXDOMNode();
}

KXDOMElement KXDOMNodeList::GetNextElement() {
    // Shares the reading position with GetNextNode, so nodes skipped here are not returned by a
    // later call of either.
    while (next_ < nodes_.size()) {
        const xmlNodePtr node = nodes_[next_++];
        if (node->type == XML_ELEMENT_NODE) {
            return store_->WrapElement(node, doc_);
        }
    }
    return KXDOMElement();
}

KXDOMNode KXDOMNodeList::operator[](int32_t index) const {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    // Access by index does not move the reading position.
    if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) {
        return KXDOMNode();
    }
    return store_->WrapPinned(nodes_[static_cast<size_t>(index)], doc_);
}

// ---------------------------------------------------------------------------------------------
// Texts

KXString XMLEscape(const KXString& text) {
    KXString escaped(text);
    // The ampersand must go first. Done later, it would hit the entities just written and turn
    // "&lt;" into "&amp;lt;".
    escaped.Replace(u"&", u"&amp;");
    escaped.Replace(u">", u"&gt;");
    escaped.Replace(u"<", u"&lt;");
    escaped.Replace(u"\"", u"&quot;");
    escaped.Replace(u"'", u"&apos;");
    return escaped;
}

KXString TrimXMLText(const KXString& text) {
    KXString trimmed(text);
    // Only blanks, line feeds and carriage returns at the two ends go; a tab is kept and also
    // shields the blanks behind it.
    trimmed.RTrim(u" \n\r");
    trimmed.LTrim(u" \n\r");
    return trimmed;
}

const char16_t* KXXMLGetDataTypeAsString(KXXMLDataType type) noexcept {
    // Indexed by the enum's value, so the order must follow the enum: value 3 gives "boolean". The
    // assertion below catches a missing name but not two swapped ones.
    static constexpr const char16_t* kNames[] = {
        u"invalid", u"bin.base64", u"bin.hex", u"boolean", u"char",        u"string", u"date", u"dateTime",
        u"dateTime.tz", u"time", u"time.tz", u"fixed.14.4", u"float", u"enumeration", u"int", u"number",
        u"i1", u"i2", u"i4", u"i8", u"ui1", u"ui2", u"ui4", u"ui8", u"r4", u"r8", u"uuid", u"uri", u"id",
    };
    static_assert(std::size(kNames) == KXXML_DATA_TYPE_COUNT);
    return type >= 0 && type < KXXML_DATA_TYPE_COUNT ? kNames[type] : kNames[0];
}

/*
 * Runs libxml2's SAX2 parser over a string or a file and passes its events in UTF-16 to COM-style
 * handlers. ParseBytes hangs a ParseState on the parser context, where the callbacks find the
 * handlers, the reusable text buffers and the first failure. A failing handler stops the parse,
 * and its HRESULT becomes the result. On the receiving side, KXSAXContentHandlerImpl gathers
 * character data and delivers it trimmed just before the next start or end tag, turning the
 * Boolean answers of its On methods into HRESULTs.
 */
#include "KXSAX.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>

#include "KXDOM.h"
#include "KXXMLStore.h"

using namespace KXXML;

namespace {

// The top bit makes every code built on this a failure, and the low 16 bits are free for libxml2's
// error number: error 76 becomes 0xC00C004C.
constexpr HRESULT kParseErrorBase = static_cast<HRESULT>(0xC00C0000u);

// UTF-8 from libxml2 (valid by then) into UTF-16; a negative length reads up to the terminator.
void Widen(const xmlChar* text, int length, std::u16string& out) {
    out.clear();
    // libxml2 passes null for an absent prefix, URI or instruction data, which becomes an empty
    // string here.
    if (!text) {
        return;
    }
    const xmlChar* end = length < 0 ? text + xmlStrlen(text) : text + length;
    while (text < end) {
        uint32_t c = *text++;
        // The lead byte tells how many bytes follow, and the mask strips its length bits. For E2
        // 82 AC two bytes follow: 2, then 0x82, then 0x20AC.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        for (; more > 0 && text < end; --more) {
            c = (c << 6) | (*text++ & 0x3F);
        }
        // Code points beyond 16 bits need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
}

void QualifiedName(const xmlChar* prefix, const xmlChar* local, std::u16string& out) {
    // Widen clears its target, so the local name needs a buffer of its own before it is added
    // behind the prefix.
    std::u16string part;
    out.clear();
    if (prefix) {
        Widen(prefix, -1, out);
        out += u':';
    }
    Widen(local, -1, part);
    out += part;
}

int32_t Length(const std::u16string& text) noexcept {
    return static_cast<int32_t>(text.size());
}

// The attributes of the current start tag.
class Attributes : public ISAXAttributes {
public:
    // One attribute, with its name as written including the prefix.
    struct Item {
        std::u16string qName;
        std::u16string value;
    };

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        if (riid == IUnknown::iid || riid == ISAXAttributes::iid) {
            *object = static_cast<ISAXAttributes*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Reference counts do nothing, since the object is a member of ParseState and lives exactly as
    // long as the parse. A handler must not keep the pointer after its call returns.
    uint32_t AddRef() override { return 0; }
    uint32_t Release() override { return 0; }
    HRESULT GetLength(int32_t* length) override {
        if (!length) {
            return E_POINTER;
        }
        *length = static_cast<int32_t>(count);
        return S_OK;
    }
    // The pointer handed out leads into the item's buffer, which the next start tag overwrites, so
    // a handler has to copy what it wants to keep.
    HRESULT GetQName(int32_t index, const char16_t** qName, int32_t* qNameLength) override {
        if (!qName || !qNameLength) {
            return E_POINTER;
        }
        // The limit is count, not the size of items, which may still contain entries of an earlier
        // tag with more attributes.
        if (index < 0 || static_cast<size_t>(index) >= count) {
            return E_INVALIDARG;
        }
        *qName = items[static_cast<size_t>(index)].qName.c_str();
        *qNameLength = Length(items[static_cast<size_t>(index)].qName);
        return S_OK;
    }
    HRESULT GetValue(int32_t index, const char16_t** value, int32_t* valueLength) override {
        if (!value || !valueLength) {
            return E_POINTER;
        }
        if (index < 0 || static_cast<size_t>(index) >= count) {
            return E_INVALIDARG;
        }
        *value = items[static_cast<size_t>(index)].value.c_str();
        *valueLength = Length(items[static_cast<size_t>(index)].value);
        return S_OK;
    }
    HRESULT GetValueFromQName(const char16_t* qName, int32_t qNameLength, const char16_t** value,
                              int32_t* valueLength) override {
        if (!qName || !value || !valueLength) {
            return E_POINTER;
        }
        // The name comes with a length and needs no terminator; a negative length is read as an
        // empty name.
        const std::u16string_view wanted(qName, static_cast<size_t>(std::max(qNameLength, 0)));
        for (size_t i = 0; i < count; ++i) {
            if (items[i].qName == wanted) {
                *value = items[i].value.c_str();
                *valueLength = Length(items[i].value);
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

    // The buffers are kept from tag to tag.
    std::vector<Item> items;
    // How many entries at the front of items belong to the current tag.
    size_t count = 0;
};

// One parse: the handlers, what the callbacks need, and the first failure.
struct ParseState {
    xmlParserCtxtPtr context = nullptr;
    ISAXContentHandler* content = nullptr;
    ISAXErrorHandler* errors = nullptr;
    // The first failure a handler returned. Callbacks test it and stay silent once it is set.
    HRESULT result = S_OK;
    // libxml2's number for the first fatal error, with zero meaning none so far.
    int firstError = 0;
    Attributes attributes;
    // One entry for each open element: how many namespace declarations its start tag had.
    // OnEndElement needs it to end as many mappings.
    std::vector<int> prefixCounts;
    // These strings are scratch buffers filled anew for each event, so their memory is reused
    // through the whole parse.
    std::u16string uri;
    std::u16string local;
    std::u16string qName;
    std::u16string text;
    std::u16string other;

    // Stops the parse at the first failing callback.
    void Check(HRESULT hr) {
        // Later failures are ignored, so the result names the cause and not something that
        // followed from it.
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
            xmlStopParser(context);
        }
    }
};

ParseState& StateOf(void* context) {
    // libxml2 passes the parser context itself as user data, and ParseBytes sets _private before
    // the parse begins.
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void OnStartDocument(void* context) {
    // Declarations of the document's own DTD need the document libxml2 makes here.
    xmlSAX2StartDocument(context);
    ParseState& state = StateOf(context);
    if (state.content) {
        state.Check(state.content->StartDocument());
    }
}

void OnEndDocument(void* context) {
    // Runs even after a failure, so libxml2's own document is closed whatever the handler said.
    xmlSAX2EndDocument(context);
    ParseState& state = StateOf(context);
    if (state.content && SUCCEEDED(state.result)) {
        state.Check(state.content->EndDocument());
    }
}

void OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                    const xmlChar** attributes) {
    ParseState& state = StateOf(context);
    if (!state.content || FAILED(state.result)) {
        return;
    }
    // Mappings are announced before the element that declares them. The array has pairs of prefix
    // and URI, so declaration 1 sits at entries 2 and 3; a default namespace has an empty prefix.
    for (int i = 0; i < namespaceCount && SUCCEEDED(state.result); ++i) {
        Widen(namespaces[2 * i], -1, state.other);
        Widen(namespaces[2 * i + 1], -1, state.uri);
        state.Check(state.content->StartPrefixMapping(state.other.c_str(), Length(state.other), state.uri.c_str(),
                                                      Length(state.uri)));
    }
    state.prefixCounts.push_back(namespaceCount);
    Attributes& list = state.attributes;
    list.count = static_cast<size_t>(attributeCount);
    // The list only grows. A tag with fewer attributes lowers count and leaves the spare buffers
    // for later.
    if (list.items.size() < list.count) {
        list.items.resize(list.count);
    }
    for (size_t i = 0; i < list.count; ++i) {
        // Each attribute takes five entries: local name, prefix, URI, start of the value and its
        // end. The second attribute thus begins at entry 5.
        const xmlChar** attribute = attributes + 5 * i;
        QualifiedName(attribute[1], attribute[0], list.items[i].qName);
        // The value is a slice of libxml2's buffer without a terminator, so its length comes from
        // the two pointers.
        Widen(attribute[3], static_cast<int>(attribute[4] - attribute[3]), list.items[i].value);
    }
    // Filled only now because the loop over the namespaces uses the same buffer.
    Widen(uri, -1, state.uri);
    Widen(localName, -1, state.local);
    QualifiedName(prefix, localName, state.qName);
    if (SUCCEEDED(state.result)) {
        state.Check(state.content->StartElement(state.uri.c_str(), Length(state.uri), state.local.c_str(),
                                                Length(state.local), state.qName.c_str(), Length(state.qName),
                                                &list));
    }
}

void OnEndElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    ParseState& state = StateOf(context);
    if (!state.content || FAILED(state.result)) {
        return;
    }
    Widen(uri, -1, state.uri);
    Widen(localName, -1, state.local);
    QualifiedName(prefix, localName, state.qName);
    // The end of the element is reported before its mappings end, mirroring the order in
    // OnStartElement.
    state.Check(state.content->EndElement(state.uri.c_str(), Length(state.uri), state.local.c_str(),
                                          Length(state.local), state.qName.c_str(), Length(state.qName)));
    const int prefixes = state.prefixCounts.empty() ? 0 : state.prefixCounts.back();
    if (!state.prefixCounts.empty()) {
        state.prefixCounts.pop_back();
    }
    for (int i = 0; i < prefixes && SUCCEEDED(state.result); ++i) {
        // Only the number of mappings was kept, so each of these calls carries an empty prefix.
        state.Check(state.content->EndPrefixMapping(u"", 0));
    }
}

// Serves plain text, CDATA and ignorable white space alike. libxml2 may split one run of text over
// several calls, so a handler has to join the pieces.
void OnCharacters(void* context, const xmlChar* chars, int length) {
    ParseState& state = StateOf(context);
    if (state.content && SUCCEEDED(state.result)) {
        Widen(chars, length, state.text);
        state.Check(state.content->Characters(state.text.c_str(), Length(state.text)));
    }
}

void OnProcessingInstruction(void* context, const xmlChar* target, const xmlChar* data) {
    ParseState& state = StateOf(context);
    if (state.content && SUCCEEDED(state.result)) {
        Widen(target, -1, state.other);
        Widen(data, -1, state.text);
        state.Check(state.content->ProcessingInstruction(state.other.c_str(), Length(state.other),
                                                         state.text.c_str(), Length(state.text)));
    }
}

// Entity substitution is not among the parse options, so a reference to a declared general entity
// in the content is reported by name as skipped.
void OnReference(void* context, const xmlChar* name) {
    ParseState& state = StateOf(context);
    if (state.content && SUCCEEDED(state.result)) {
        Widen(name, -1, state.other);
        state.Check(state.content->SkippedEntity(state.other.c_str(), Length(state.other)));
    }
}

void OnError(void* context, xmlErrorPtr error) {
    ParseState& state = StateOf(context);
    if (!error) {
        return;
    }
    const HRESULT code = kParseErrorBase | (error->code & 0xFFFF);
    // Recorded before the test for a handler, because ParseBytes needs the number for its result
    // even when nobody listens.
    if (error->level == XML_ERR_FATAL && state.firstError == 0) {
        state.firstError = error->code;
    }
    if (!state.errors || FAILED(state.result)) {
        return;
    }
    std::string message = error->message ? error->message : "";
    // libxml2 ends its messages with a line break, which is cut off for the handler.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    Widen(reinterpret_cast<const xmlChar*>(message.c_str()), static_cast<int>(message.size()), state.other);
    // The locator argument is always null. A handler that answers any of the three with a failure
    // stops the parse, even on a warning.
    switch (error->level) {
        case XML_ERR_WARNING: state.Check(state.errors->Warning(nullptr, state.other.c_str(), code)); break;
        case XML_ERR_ERROR: state.Check(state.errors->Error(nullptr, state.other.c_str(), code)); break;
        default: state.Check(state.errors->FatalError(nullptr, state.other.c_str(), code)); break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KXSAXReader

HRESULT KXSAXReader::Parse(const KXString& text) {
    // The text is UTF-8 from here on, whatever encoding its XML declaration names; the flag tells
    // ParseBytes to ignore that declaration.
    return ParseBytes(ToUtf8(text), true);
}

HRESULT KXSAXReader::ParseURL(const KXString& url) {
    std::string bytes;
    KXString reason;
    if (!ReadFile(url, bytes, reason)) {
        // A file that cannot be read is reported in the same form as a parse error. The handler's
        // answer does not matter here, since there is no parse to stop.
        const HRESULT code = kParseErrorBase | XML_IO_LOAD_ERROR;
        if (errorHandler_) {
            errorHandler_->FatalError(nullptr, reason.c_str(), code);
        }
        return code;
    }
    return ParseBytes(bytes, false);
}

HRESULT KXSAXReader::ParseBytes(const std::string& bytes, bool isText) {
    const ErrorCapture capture;
    // libxml2 takes the size as an int, so a longer input is refused before the cast could cut it.
    if (bytes.size() > INT_MAX) {
        return E_INVALIDARG;
    }
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (!context) {
        return E_OUTOFMEMORY;
    }
    // Network access is off for anything the document refers to. Bytes from a file keep their
    // declared encoding, while converted text must not be decoded a second time.
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_BIG_LINES | (isText ? XML_PARSE_IGNORE_ENC : 0));
    // Lives on the stack, so the context that points to it must be freed before this function
    // returns.
    ParseState state;
    state.context = context;
    state.content = contentHandler_;
    state.errors = errorHandler_;
    context->_private = &state;
    xmlSAXHandlerPtr sax = context->sax;
    sax->startDocument = OnStartDocument;
    sax->endDocument = OnEndDocument;
    sax->startElementNs = OnStartElement;
    sax->endElementNs = OnEndElement;
    // The older callbacks without namespaces are cleared, leaving element events to the two
    // namespace-aware ones set above.
    sax->startElement = nullptr;
    sax->endElement = nullptr;
    sax->characters = OnCharacters;
    sax->cdataBlock = OnCharacters;
    sax->ignorableWhitespace = OnCharacters;
    sax->processingInstruction = OnProcessingInstruction;
    sax->reference = OnReference;
    sax->comment = nullptr;
    sax->serror = OnError;
    // libxml2 checks this mark before it uses the namespace-aware and structured error callbacks.
    sax->initialized = XML_SAX2_MAGIC;
    xmlParseDocument(context);
    // Read now because the context is freed below.
    const bool wellFormed = context->wellFormed;
    // Freeing the context does not free the document that OnStartDocument had libxml2 make, so it
    // is released separately.
    if (context->myDoc) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    xmlFreeParserCtxt(context);
    // A handler's failure takes precedence over the parser's verdict, so the caller gets the code
    // the handler returned.
    if (FAILED(state.result)) {
        return state.result;
    }
    if (!wellFormed) {
        // If no fatal error was recorded, the internal error number fills in, so that a malformed
        // document still gives a failing code.
        return kParseErrorBase | ((state.firstError ? state.firstError : XML_ERR_INTERNAL_ERROR) & 0xFFFF);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Handlers

int32_t KXSAXElementAttributes::GetLength() const {
    int32_t length = 0;
    // Without a list, or when the call fails, the element simply counts as having no attributes.
    if (!attributes_ || FAILED(attributes_->GetLength(&length))) {
        return 0;
    }
    return length;
}

bool KXSAXElementAttributes::GetValue(const KXString& qName, KXString& value) const {
    const char16_t* text = nullptr;
    int32_t length = 0;
    if (!attributes_ ||
        FAILED(attributes_->GetValueFromQName(qName.c_str(), static_cast<int32_t>(qName.Length()), &text, &length))) {
        return false;
    }
    // The text is appended to what value already has, so pass an empty string to get the attribute
    // alone. An empty attribute returns true and adds nothing.
    if (length > 0) {
        value.Append(text, static_cast<uint32_t>(length));
    }
    return true;
}

KXSAXContentHandlerImpl::KXSAXContentHandlerImpl() {
    pending_.Reserve(1024);
}

KXSAXContentHandlerImpl::~KXSAXContentHandlerImpl() = default;

HRESULT KXSAXContentHandlerImpl::QueryInterface(REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (riid == IUnknown::iid || riid == ISAXContentHandler::iid) {
        *object = static_cast<ISAXContentHandler*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT KXSAXContentHandlerImpl::StartDocument() {
    // The Boolean answers become HRESULTs here, and E_FAIL makes ParseState::Check stop the parse.
    return OnStartDocument() ? S_OK : E_FAIL;
}

HRESULT KXSAXContentHandlerImpl::EndDocument() {
    return OnEndDocument() ? S_OK : E_FAIL;
}

// Hands the gathered text to OnText in one piece. The buffer is emptied before the call, so it is
// ready for new text whatever OnText answers. If trimming leaves a null string, OnText is not
// called and the flush counts as a success.
bool KXSAXContentHandlerImpl::Flush() {
    const KXString text = TrimXMLText(pending_);
    pending_.Clear();
    pending_.Reserve(1024);
    return text.IsNull() || OnText(text);
}

HRESULT KXSAXContentHandlerImpl::StartElement(const char16_t*, int32_t, const char16_t*, int32_t,
                                              const char16_t* qName, int32_t qNameLength,
                                              ISAXAttributes* attributes) {
    KXString name;
    if (qNameLength > 0) {
        name.Assign(qName, static_cast<uint32_t>(qNameLength));
    }
    // Wraps the parser's own list, so it is of use only until this call returns.
    KXSAXElementAttributes wrapped(attributes);
    // Text in front of a tag must be delivered before the tag. For an element a with text x
    // followed by b, the order is start of a, text x, start of b.
    if (!Flush()) {
        return E_FAIL;
    }
    // Inside the class this name means its own member, not the libxml2 callback of the same name
    // above.
    return OnStartElement(name, wrapped) ? S_OK : E_FAIL;
}

HRESULT KXSAXContentHandlerImpl::EndElement(const char16_t*, int32_t, const char16_t*, int32_t,
                                            const char16_t* qName, int32_t qNameLength) {
    // Flushing first lets OnText run while the element that contains the text is still open.
    if (!Flush()) {
        return E_FAIL;
    }
    KXString name;
    if (qNameLength > 0) {
        name.Assign(qName, static_cast<uint32_t>(qNameLength));
    }
    return OnEndElement(name) ? S_OK : E_FAIL;
}

// Only collects. Trimming waits for Flush, because cutting each piece would lose blanks where a
// run of text was split.
HRESULT KXSAXContentHandlerImpl::Characters(const char16_t* chars, int32_t length) {
    if (chars && length > 0) {
        pending_.Append(chars, static_cast<uint32_t>(length));
    }
    return S_OK;
}

HRESULT SAXErrorHandlerImpl::QueryInterface(REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (riid == IUnknown::iid || riid == ISAXErrorHandler::iid) {
        *object = static_cast<ISAXErrorHandler*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

SAXErrorHandlerImpl::~SAXErrorHandlerImpl() = default;

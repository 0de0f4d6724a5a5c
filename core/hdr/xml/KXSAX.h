// Reading XML as a stream of events: the content-handler and error-handler interfaces, a reader over
// libxml2 that calls them, and a handler base that turns the callbacks into five simpler hooks.
//
//   struct Orders : KXSAXContentHandlerImpl {
//       bool OnStartDocument() override { return true; }
//       bool OnEndDocument() override { return true; }
//       bool OnStartElement(const KXString& name, KXSAXElementAttributes& attributes) override;
//       bool OnEndElement(const KXString& name) override { return true; }
//       bool OnText(const KXString& text) override;   // trimmed, before the next tag's hook
//   } handler;
//   KXSAXReader reader;
//   reader.PutContentHandler(&handler);
//   HRESULT hr = reader.Parse(u"<orders><order id=\"1\"/></orders>");
//
// - A callback that answers a failure (a hook that answers false: E_FAIL) stops the parse, and Parse
//   answers that result. A document that is not well-formed goes to the error handler's FatalError
//   and Parse answers its parse error code (0xC00C0000 with libxml2's number in the low bits).
// - As for documents, nothing that a document names is read: entity references that are not
//   predefined or declared in the document itself arrive as SkippedEntity.
// - Texts point into the reader's buffers and are valid during the callback; lengths count UTF-16
//   units. The reader never takes references to its handlers: their owner keeps them alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComBase.h"
#include "KXString.h"

struct ISAXLocator;

// The attributes of one start tag.
struct ISAXAttributes : IUnknown {
    static constexpr IID iid = orvcom::Guid("4c117952-1f7f-47d0-806b-ee4aa5aefb8d");
    virtual HRESULT GetLength(int32_t* length) = 0;
    virtual HRESULT GetQName(int32_t index, const char16_t** qName, int32_t* qNameLength) = 0;
    virtual HRESULT GetValue(int32_t index, const char16_t** value, int32_t* valueLength) = 0;
    // E_INVALIDARG when the element has no such attribute.
    virtual HRESULT GetValueFromQName(const char16_t* qName, int32_t qNameLength, const char16_t** value,
                                      int32_t* valueLength) = 0;
};

struct ISAXContentHandler : IUnknown {
    static constexpr IID iid = orvcom::Guid("44996c30-dfa5-4b2f-add0-2157a1beeae9");
    virtual HRESULT PutDocumentLocator(ISAXLocator* locator) = 0;
    virtual HRESULT StartDocument() = 0;
    virtual HRESULT EndDocument() = 0;
    virtual HRESULT StartPrefixMapping(const char16_t* prefix, int32_t prefixLength, const char16_t* uri,
                                       int32_t uriLength) = 0;
    virtual HRESULT EndPrefixMapping(const char16_t* prefix, int32_t prefixLength) = 0;
    virtual HRESULT StartElement(const char16_t* uri, int32_t uriLength, const char16_t* localName,
                                 int32_t localNameLength, const char16_t* qName, int32_t qNameLength,
                                 ISAXAttributes* attributes) = 0;
    virtual HRESULT EndElement(const char16_t* uri, int32_t uriLength, const char16_t* localName,
                               int32_t localNameLength, const char16_t* qName, int32_t qNameLength) = 0;
    virtual HRESULT Characters(const char16_t* chars, int32_t length) = 0;
    virtual HRESULT IgnorableWhitespace(const char16_t* chars, int32_t length) = 0;
    virtual HRESULT ProcessingInstruction(const char16_t* target, int32_t targetLength, const char16_t* data,
                                          int32_t dataLength) = 0;
    virtual HRESULT SkippedEntity(const char16_t* name, int32_t nameLength) = 0;

protected:
    ~ISAXContentHandler() = default;
};

struct ISAXErrorHandler : IUnknown {
    static constexpr IID iid = orvcom::Guid("6ca7f556-e1a2-4b4b-965c-d0efc93f2d83");
    virtual HRESULT Error(ISAXLocator* locator, const char16_t* message, HRESULT code) = 0;
    virtual HRESULT FatalError(ISAXLocator* locator, const char16_t* message, HRESULT code) = 0;
    virtual HRESULT Warning(ISAXLocator* locator, const char16_t* message, HRESULT code) = 0;

protected:
    ~ISAXErrorHandler() = default;
};

// The attributes of the start tag a hook is called for; valid during the call.
class KXSAXElementAttributes {
public:
    explicit KXSAXElementAttributes(ISAXAttributes* attributes) noexcept : attributes_(attributes) {}

    int32_t GetLength() const;
    // Appends the value of the attribute of that qualified name; false when there is none.
    bool GetValue(const KXString& qName, KXString& value) const;

private:
    ISAXAttributes* attributes_;
};

// Pending character data is trimmed (blanks, line feeds, carriage returns) and, when something is
// left, handed to OnText just before the next start or end tag's hook.
class KXSAXContentHandlerImpl : public ISAXContentHandler {
public:
    KXSAXContentHandlerImpl();

    HRESULT QueryInterface(REFIID riid, void** object) override;
    // The handler's owner keeps it alive: no counting.
    uint32_t AddRef() override { return 0; }
    uint32_t Release() override { return 0; }
    HRESULT PutDocumentLocator(ISAXLocator*) override { return S_OK; }
    HRESULT StartDocument() override;
    HRESULT EndDocument() override;
    HRESULT StartPrefixMapping(const char16_t*, int32_t, const char16_t*, int32_t) override { return S_OK; }
    HRESULT EndPrefixMapping(const char16_t*, int32_t) override { return S_OK; }
    HRESULT StartElement(const char16_t* uri, int32_t uriLength, const char16_t* localName, int32_t localNameLength,
                         const char16_t* qName, int32_t qNameLength, ISAXAttributes* attributes) override;
    HRESULT EndElement(const char16_t* uri, int32_t uriLength, const char16_t* localName, int32_t localNameLength,
                       const char16_t* qName, int32_t qNameLength) override;
    HRESULT Characters(const char16_t* chars, int32_t length) override;
    HRESULT IgnorableWhitespace(const char16_t*, int32_t) override { return S_OK; }
    HRESULT ProcessingInstruction(const char16_t*, int32_t, const char16_t*, int32_t) override { return S_OK; }
    HRESULT SkippedEntity(const char16_t*, int32_t) override { return S_OK; }
    virtual ~KXSAXContentHandlerImpl();

    virtual bool OnStartDocument() = 0;
    virtual bool OnEndDocument() = 0;
    virtual bool OnStartElement(const KXString& name, KXSAXElementAttributes& attributes) = 0;
    virtual bool OnEndElement(const KXString& name) = 0;
    virtual bool OnText(const KXString& text) = 0;

private:
    // Hands the trimmed pending text to OnText; false when OnText refused it.
    bool Flush();

    KXString pending_;
};

// Errors and warnings are let pass: parsing goes on where it can.
class SAXErrorHandlerImpl : public ISAXErrorHandler {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override;
    uint32_t AddRef() override { return 0; }
    uint32_t Release() override { return 0; }
    HRESULT Error(ISAXLocator*, const char16_t*, HRESULT) override { return S_OK; }
    HRESULT FatalError(ISAXLocator*, const char16_t*, HRESULT) override { return S_OK; }
    HRESULT Warning(ISAXLocator*, const char16_t*, HRESULT) override { return S_OK; }
    virtual ~SAXErrorHandlerImpl();
};

class KXSAXReader {
public:
    KXSAXReader() = default;
    KXSAXReader(const KXSAXReader&) = delete;
    KXSAXReader& operator=(const KXSAXReader&) = delete;

    void PutContentHandler(ISAXContentHandler* handler) noexcept { contentHandler_ = handler; }
    void PutErrorHandler(ISAXErrorHandler* handler) noexcept { errorHandler_ = handler; }
    // The text itself; its encoding declaration is ignored.
    HRESULT Parse(const KXString& text);
    // A file (a path or a "file:" URL).
    HRESULT ParseURL(const KXString& url);

private:
    HRESULT ParseBytes(const std::string& bytes, bool isText);

    ISAXContentHandler* contentHandler_ = nullptr;
    ISAXErrorHandler* errorHandler_ = nullptr;
};

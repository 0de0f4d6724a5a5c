// Named log channels. Whatever a program writes to a channel's wide stream is collected until the
// stream is flushed and then handed, as one text with the stream's level, to every subscriber of the
// channel; each subscriber decides by level whether it wants the text. A larger level means more
// detail: a subscriber with desired level n wants every text of level n or below.
//
// Writers on several threads may share one stream: each thread collects its own pending text, so a
// line is delivered whole. Deliveries of all channels are serialised under the console lock
// (KXLockedCOUT), then the channel's own lock, in that order.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <vector>

#include "KXLock.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "KXVector.h"

class KXLogChannel;

class KXLogSubscriberI : public KXRefCount {
public:
    explicit KXLogSubscriberI(int32_t desiredLevel = 0) noexcept : desiredLevel_(desiredLevel) {}
    KXLogSubscriberI(const KXLogSubscriberI& other) noexcept
        : KXRefCount(), desiredLevel_(other.desiredLevel_.load()) {}
    KXLogSubscriberI& operator=(const KXLogSubscriberI& other) noexcept {
        desiredLevel_ = other.desiredLevel_.load();
        return *this;
    }

    // Receives every flushed text of the channels it is subscribed to, whatever its level; an
    // implementation ignores the texts it is not IsInterested in.
    virtual void OnFlush(int level, const KXString& text) = 0;
    virtual bool IsInterested(int level) const { return desiredLevel_.load() >= level; }
    int32_t GetDesiredLevel() const noexcept { return desiredLevel_.load(); }

private:
    friend class KXLogChannel;
    void SetDesiredLevel(int32_t level) noexcept { desiredLevel_ = level; }

    std::atomic<int32_t> desiredLevel_;
};

using KXLogSubscriberList = KXSmartPtrVectorMutexedBase<KXSmartPtr<KXLogSubscriberI>>;

// Appends the texts it wants to a file, as UTF-8, unchanged: the text carries the line end its
// writer put into the stream. The file is opened on the first wanted text.
class KXFileLogSubscriber : public KXLogSubscriberI {
public:
    // `append` false truncates the file when it is opened, also after each Close.
    KXFileLogSubscriber(const KXString& fileName, int32_t desiredLevel, bool autoFlush, bool append);
    ~KXFileLogSubscriber() override;

    void OnFlush(int level, const KXString& text) override;
    // False once the file failed to open or a write failed; a failed file is tried again only after
    // Close.
    bool IsValid() const;
    void Close();

private:
    KXString fileName_;
    mutable std::mutex lock_;
    std::ofstream file_;
    bool autoFlush_;
    bool append_;
};

// Collects the characters written to a channel's stream, per writing thread, and delivers them at
// each flush. It has no put area, so every character reaches it.
class KXLogStreamBuf : public std::wstreambuf {
public:
    KXLogStreamBuf(KXLogSubscriberList& subscribers, KXCriticalSection& lock);
    ~KXLogStreamBuf() override;

    // Delivers the calling thread's pending text at the old level first.
    void SetLevel(int32_t level);
    int32_t GetLevel() const noexcept { return level_.load(); }
    void OnUpdatedSubscriber(const KXSmartPtr<KXLogSubscriberI>& subscriber);
    void OnDeletedSubscriber();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const wchar_t* s, std::streamsize n) override;
    int_type underflow() override { return traits_type::eof(); }
    // Delivers the calling thread's pending text.
    int sync() override;

private:
    struct Pending {
        pthread_t thread;
        KXString text;
    };

    bool CheckInterestedSubscribers() const;
    void Collect(const wchar_t* s, size_t n);
    // The calling thread's text, taken out of the list.
    KXString TakePending();

    KXLogSubscriberList& subscribers_;
    KXCriticalSection& lock_;
    std::atomic<int32_t> level_{0};
    std::atomic<bool> interested_{false};
    std::mutex pendingLock_;
    std::vector<Pending> pending_;
};

class KXLogStream : public std::wostream {
public:
    KXLogStream(KXLogSubscriberList& subscribers, KXCriticalSection& lock);
    ~KXLogStream() override;
    KXLogStream(const KXLogStream&) = delete;
    KXLogStream& operator=(const KXLogStream&) = delete;

    void SetLoggingLevel(int32_t level) { buffer_->SetLevel(level); }
    void OnUpdatedSubscriber(const KXSmartPtr<KXLogSubscriberI>& subscriber) {
        buffer_->OnUpdatedSubscriber(subscriber);
    }
    void OnDeletedSubscriber() { buffer_->OnDeletedSubscriber(); }
    KXLogStreamBuf& GetBuffer() noexcept { return *buffer_; }
    virtual void OnEOL() {}

private:
    std::unique_ptr<KXLogStreamBuf> buffer_;
};

class KXLogChannel {
public:
    explicit KXLogChannel(const KXString& name);
    // Releases the subscribers; text still pending is not delivered.
    ~KXLogChannel();
    KXLogChannel(const KXLogChannel&) = delete;
    KXLogChannel& operator=(const KXLogChannel&) = delete;

    const KXString& name() const noexcept { return name_; }
    KXLogStream& GetStream() noexcept { return stream_; }
    const KXLogStream& GetStream() const noexcept { return stream_; }

    // False when the subscriber is there already.
    bool Subscribe(const KXSmartPtr<KXLogSubscriberI>& subscriber);
    void UnSubscribe(const KXSmartPtr<KXLogSubscriberI>& subscriber);
    // False when the subscriber is not on this channel.
    bool ChangeSubscriptionLevel(const KXSmartPtr<KXLogSubscriberI>& subscriber, int32_t level);

private:
    // Where the subscriber is or would go in the list ordered by address.
    KXSmartPtr<KXLogSubscriberI>* Place(const KXSmartPtr<KXLogSubscriberI>& subscriber);

    KXString name_;
    KXCriticalSection lock_;
    KXLogSubscriberList subscribers_;
    KXLogStream stream_;
};

// The channels of a process by index, in the order added; channels live as long as the manager (a
// copy shares them, and the last owner deletes them).
class KXLogManager {
public:
    using ChannelList = std::vector<std::shared_ptr<KXLogChannel>>;
    using ChannelIterator = ChannelList::const_iterator;

    KXLogManager() = default;
    KXLogManager(const KXLogManager& other);
    KXLogManager& operator=(const KXLogManager& other);
    ~KXLogManager();

    void Init() {}
    // Names need not be unique.
    uint32_t AddChannel(const KXString& name);

    // The end position for an index at or past the count, or a name that no channel has (names
    // compare exactly). Positions stay valid until the next AddChannel.
    ChannelIterator GetChannel(uint32_t index) const;
    ChannelIterator GetChannel(const KXString& name) const;
    ChannelIterator GetFirstChannelItr() const;
    ChannelIterator GetLastChannelItr() const;
    ChannelList GetAvailableChannels() const;
    uint32_t GetChannelCount() const;
    // The channel itself, or null for an invalid index; safe while other threads add channels.
    KXLogChannel* GetChannelP(uint32_t index) const;

    bool Subscribe(uint32_t index, KXSmartPtr<KXLogSubscriberI> subscriber);
    // True for a valid index, whether or not the subscriber was on that channel.
    bool UnSubscribe(uint32_t index, KXSmartPtr<KXLogSubscriberI> subscriber);
    // True for a valid index, whether or not the subscriber was on that channel.
    bool ChangeSubscriptionLevel(uint32_t index, KXSmartPtr<KXLogSubscriberI> subscriber, int32_t level);
    // Leaves `from` (when valid), then joins `to`; false when `to` is invalid, which leaves the
    // subscriber on no channel.
    bool ChangeSubscriptionChannel(uint32_t from, KXSmartPtr<KXLogSubscriberI> subscriber, uint32_t to);

private:
    mutable std::mutex lock_;
    ChannelList channels_;
};

// Prints the texts it wants on the process console and flushes it.
class KXConsoleLogSubscriber : public KXLogSubscriberI {
public:
    explicit KXConsoleLogSubscriber(int32_t desiredLevel) noexcept : KXLogSubscriberI(desiredLevel) {}
    void OnFlush(int level, const KXString& text) override;
};

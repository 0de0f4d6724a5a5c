/*
 * Carries text written to a channel's wide stream to the channel's subscribers. KXLogStreamBuf
 * gathers the characters separately for each thread; a flush takes the calling thread's text and
 * offers it with the current level to each subscriber, and the subscribers here drop levels they
 * do not want. A channel shares its sorted subscriber list and its lock with its stream buffer,
 * and KXLogManager finds channels by index or name. Where both are needed, the console lock is
 * taken before the channel's lock.
 */
#include "KXLog.h"

#include <algorithm>

#include "KXLockedCOUT.h"
#include "KXTextInternal.h"

// ---------------------------------------------------------------------------------------------
// Subscribers

KXFileLogSubscriber::KXFileLogSubscriber(const KXString& fileName, int32_t desiredLevel, bool autoFlush,
                                         bool append)
    : KXLogSubscriberI(desiredLevel), fileName_(fileName), autoFlush_(autoFlush), append_(append) {}

KXFileLogSubscriber::~KXFileLogSubscriber() {
    Close();
}

// The file is opened with the first text of a wanted level, so a subscriber that gets none creates
// no file.
void KXFileLogSubscriber::OnFlush(int level, const KXString& text) {
    if (!IsInterested(level)) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (!file_.is_open()) {
        if (!file_.good()) {
            return;  // failed before: tried again only after Close
        }
        // Close allows the file to be opened again, and without append_ the next text then starts
        // it from empty.
        file_.open(fileName_.AsUTF8(), std::ios::binary | (append_ ? std::ios::app : std::ios::trunc));
        if (!file_.is_open()) {
            file_.setstate(std::ios::failbit);
            return;
        }
    }
    std::string bytes;
    KXText::AppendUtf8(bytes, text.c_str(), text.Length());
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (autoFlush_) {
        file_.flush();
    }
}

// Also true before the first text, when no attempt to open the file has been made.
bool KXFileLogSubscriber::IsValid() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return file_.good();
}

void KXFileLogSubscriber::Close() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (file_.is_open()) {
        file_.close();
    }
    // Drops the mark of an earlier failure, so that the next OnFlush tries to open the file again.
    file_.clear();
}

void KXConsoleLogSubscriber::OnFlush(int level, const KXString& text) {
    if (!IsInterested(level)) {
        return;
    }
    // Up to the text's first NUL, as the text stands.
    KXConsoleOut() << text.c_str() << std::flush;
}

// ---------------------------------------------------------------------------------------------
// Stream buffer

KXLogStreamBuf::KXLogStreamBuf(KXLogSubscriberList& subscribers, KXCriticalSection& lock)
    : subscribers_(subscribers), lock_(lock) {}

KXLogStreamBuf::~KXLogStreamBuf() = default;

// The buffer sets up no put area, so a single character put into the stream arrives here. The
// end-of-file value carries no character and is answered with success.
KXLogStreamBuf::int_type KXLogStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const wchar_t ch = traits_type::to_char_type(c);
    Collect(&ch, 1);
    return c;
}

// Reports all of n even when Collect drops the text, since a smaller count would put the stream
// into an error state.
std::streamsize KXLogStreamBuf::xsputn(const wchar_t* s, std::streamsize n) {
    if (n > 0) {
        Collect(s, static_cast<size_t>(n));
    }
    return n;
}

void KXLogStreamBuf::Collect(const wchar_t* s, size_t n) {
    // Nothing is built for a level nobody wants.
    if (!interested_.load(std::memory_order_relaxed)) {
        return;
    }
    const pthread_t self = pthread_self();
    const std::lock_guard<std::mutex> guard(pendingLock_);
    // One entry per thread keeps lines written at the same time from mixing. It grows until that
    // thread flushes.
    auto entry = std::find_if(pending_.begin(), pending_.end(),
                              [&](const Pending& p) { return pthread_equal(p.thread, self); });
    if (entry == pending_.end()) {
        entry = pending_.insert(pending_.end(), Pending{self, KXString()});
    }
    KXText::PutWide(s, n, [&](char16_t unit) { entry->text += unit; });
}

// Takes the text of the calling thread only. The entry is removed with it, so the list holds just
// the threads that have written since their last flush.
KXString KXLogStreamBuf::TakePending() {
    const pthread_t self = pthread_self();
    const std::lock_guard<std::mutex> guard(pendingLock_);
    const auto entry = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const Pending& p) { return pthread_equal(p.thread, self); });
    if (entry == pending_.end()) {
        return KXString();
    }
    KXString text = std::move(entry->text);
    pending_.erase(entry);
    return text;
}

// Reached through std::flush and std::endl. With nothing pending the subscribers are not called.
int KXLogStreamBuf::sync() {
    // The console lock serialises the deliveries of all channels.
    const KXLockedCOUT console;
    const KXString text = TakePending();
    if (text.IsNull()) {
        return 0;
    }
    // The level is read at delivery and not kept with the text, which is why SetLevel flushes
    // before it changes the level.
    const int32_t level = level_.load();
    const CriticalSectionScope scope(&lock_);
    // A copy: a subscriber may unsubscribe itself while it is told.
    const std::vector<KXSmartPtr<KXLogSubscriberI>> subscribers(subscribers_.begin(), subscribers_.end());
    for (const KXSmartPtr<KXLogSubscriberI>& subscriber : subscribers) {
        subscriber->OnFlush(level, text);
    }
    return 0;
}

void KXLogStreamBuf::SetLevel(int32_t level) {
    if (level == level_.load()) {
        return;
    }
    // Under the console lock, so that a writer holding KXLockedCOUT keeps its level for its line.
    const KXLockedCOUT console;
    // Sends the calling thread's pending text out under the old level; otherwise it would be
    // delivered with the new one.
    sync();
    const CriticalSectionScope scope(&lock_);
    level_ = level;
    interested_ = CheckInterestedSubscribers();
}

// Only ever switches the interest on: one more willing subscriber is enough, and an unwilling one
// changes nothing for the others.
void KXLogStreamBuf::OnUpdatedSubscriber(const KXSmartPtr<KXLogSubscriberI>& subscriber) {
    if (!interested_.load() && subscriber && subscriber->IsInterested(level_.load())) {
        interested_ = true;
    }
}

// The subscriber that left may have been the only interested one, so the rest are asked again.
// UnSubscribe already holds lock_ here and CheckInterestedSubscribers takes it once more, so the
// lock must be re-entrant.
void KXLogStreamBuf::OnDeletedSubscriber() {
    const CriticalSectionScope scope(&lock_);
    interested_ = CheckInterestedSubscribers();
}

bool KXLogStreamBuf::CheckInterestedSubscribers() const {
    const CriticalSectionScope scope(&lock_);
    const int32_t level = level_.load();
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [&](const KXSmartPtr<KXLogSubscriberI>& s) { return s && s->IsInterested(level); });
}

KXLogStream::KXLogStream(KXLogSubscriberList& subscribers, KXCriticalSection& lock)
    : std::wostream(nullptr), buffer_(std::make_unique<KXLogStreamBuf>(subscribers, lock)) {
    // The base class is constructed before buffer_ exists and so starts with no buffer, which
    // marks the stream as bad. Setting the buffer here also clears that state.
    rdbuf(buffer_.get());
}

KXLogStream::~KXLogStream() {
    // buffer_ is destroyed before the stream base, which must not be left pointing to it.
    rdbuf(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Channels

KXLogChannel::KXLogChannel(const KXString& name)
    : name_(name), subscribers_(&lock_), stream_(subscribers_, lock_) {}

KXLogChannel::~KXLogChannel() = default;

// Gives the place where the subscriber is or would have to be inserted, so callers must compare
// the element found, after a test for the end. Call it with lock_ held, and use the place before
// the list changes.
KXSmartPtr<KXLogSubscriberI>* KXLogChannel::Place(const KXSmartPtr<KXLogSubscriberI>& subscriber) {
    return std::lower_bound(subscribers_.begin(), subscribers_.end(), subscriber);
}

// False for a null subscriber and for one already in the list, so each is told once per flush.
// Inserting at the found place keeps the order that the binary search needs.
bool KXLogChannel::Subscribe(const KXSmartPtr<KXLogSubscriberI>& subscriber) {
    if (!subscriber) {
        return false;
    }
    const CriticalSectionScope scope(&lock_);
    KXSmartPtr<KXLogSubscriberI>* place = Place(subscriber);
    if (place != subscribers_.end() && *place == subscriber) {
        return false;
    }
    subscribers_.insert(place, subscriber);
    stream_.OnUpdatedSubscriber(subscriber);
    return true;
}

// An unknown subscriber is ignored; the interest is worked out again in either case.
void KXLogChannel::UnSubscribe(const KXSmartPtr<KXLogSubscriberI>& subscriber) {
    const CriticalSectionScope scope(&lock_);
    KXSmartPtr<KXLogSubscriberI>* place = Place(subscriber);
    if (place != subscribers_.end() && *place == subscriber) {
        subscribers_.erase(place);
    }
    stream_.OnDeletedSubscriber();
}

bool KXLogChannel::ChangeSubscriptionLevel(const KXSmartPtr<KXLogSubscriberI>& subscriber, int32_t level) {
    const CriticalSectionScope scope(&lock_);
    KXSmartPtr<KXLogSubscriberI>* place = Place(subscriber);
    // Checked first, so that the level of a subscriber of some other channel is not changed
    // through this one.
    if (place == subscribers_.end() || !(*place == subscriber)) {
        return false;
    }
    subscriber->SetDesiredLevel(level);
    stream_.OnUpdatedSubscriber(subscriber);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Manager

KXLogManager::KXLogManager(const KXLogManager& other) : channels_(other.GetAvailableChannels()) {}

// The channels themselves are shared, not duplicated. The list is copied under the other manager's
// lock before our own is taken, so the two are not held together and cross assignments cannot
// deadlock. The old list is released after the guard, as the local was declared before it.
KXLogManager& KXLogManager::operator=(const KXLogManager& other) {
    if (this != &other) {
        ChannelList channels = other.GetAvailableChannels();
        const std::lock_guard<std::mutex> guard(lock_);
        channels_.swap(channels);
    }
    return *this;
}

KXLogManager::~KXLogManager() {
    // From the last to the first.
    while (!channels_.empty()) {
        channels_.pop_back();
    }
}

// Returns the index of the new channel, 0 for the first. Channels are added only at the end, so
// indexes handed out earlier keep their meaning.
uint32_t KXLogManager::AddChannel(const KXString& name) {
    auto channel = std::make_shared<KXLogChannel>(name);
    const std::lock_guard<std::mutex> guard(lock_);
    channels_.push_back(std::move(channel));
    return static_cast<uint32_t>(channels_.size() - 1);
}

// An unknown index gives the end, as GetLastChannelItr does. The lock covers only the lookup: a
// later AddChannel or assignment can invalidate the iterator, so a walk over the channels is
// better made on GetAvailableChannels.
KXLogManager::ChannelIterator KXLogManager::GetChannel(uint32_t index) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return index < channels_.size() ? channels_.begin() + index : channels_.end();
}

KXLogManager::ChannelIterator KXLogManager::GetChannel(const KXString& name) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return std::find_if(channels_.begin(), channels_.end(),
                        [&](const std::shared_ptr<KXLogChannel>& c) { return c->name() == name; });
}

KXLogManager::ChannelIterator KXLogManager::GetFirstChannelItr() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return channels_.begin();
}

KXLogManager::ChannelIterator KXLogManager::GetLastChannelItr() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return channels_.end();
}

// The copy holds shared references, so it can be walked while channels are added, and its channels
// stay alive.
KXLogManager::ChannelList KXLogManager::GetAvailableChannels() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return channels_;
}

uint32_t KXLogManager::GetChannelCount() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return static_cast<uint32_t>(channels_.size());
}

// The pointer does not keep the channel alive; that rests on the manager's list. Null for an index
// past the end.
KXLogChannel* KXLogManager::GetChannelP(uint32_t index) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return index < channels_.size() ? channels_[index].get() : nullptr;
}

// False when there is no such channel, and also when the subscriber is null or already subscribed.
bool KXLogManager::Subscribe(uint32_t index, KXSmartPtr<KXLogSubscriberI> subscriber) {
    KXLogChannel* channel = GetChannelP(index);
    return channel && channel->Subscribe(subscriber);
}

// The result tells only whether the channel exists, not whether the subscriber was on it.
bool KXLogManager::UnSubscribe(uint32_t index, KXSmartPtr<KXLogSubscriberI> subscriber) {
    KXLogChannel* channel = GetChannelP(index);
    if (channel) {
        channel->UnSubscribe(subscriber);
    }
    return channel != nullptr;
}

// As with UnSubscribe, true means that the channel exists; the channel's own answer is dropped.
bool KXLogManager::ChangeSubscriptionLevel(uint32_t index, KXSmartPtr<KXLogSubscriberI> subscriber,
                                           int32_t level) {
    KXLogChannel* channel = GetChannelP(index);
    if (channel) {
        channel->ChangeSubscriptionLevel(subscriber, level);
    }
    return channel != nullptr;
}

// The subscriber leaves the first channel before the second is looked up, so after a false result
// it is on neither of them. An unknown first channel is passed over, and being on the second
// already still gives true.
bool KXLogManager::ChangeSubscriptionChannel(uint32_t from, KXSmartPtr<KXLogSubscriberI> subscriber,
                                             uint32_t to) {
    UnSubscribe(from, subscriber);
    KXLogChannel* target = GetChannelP(to);
    if (!target) {
        return false;
    }
    target->Subscribe(subscriber);
    return true;
}

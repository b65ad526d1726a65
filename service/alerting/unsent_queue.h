// The queue of alerts waiting for delivery, Unsent.ulv in the data directory: one alert file path per
// line, each written "%s\r\n" and compared exactly (letter case counts) after its line end is cut. Every
// call takes g_AlertQueueLock itself (it is recursive, so a caller may already hold it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/files.h"

// Room of one line as the queue check reads it (longer lines are read in pieces), and as the queue
// rewrite copies it; counting the NUL.
constexpr int kQueueCheckLineSize = 290;
constexpr int kQueueCopyLineSize = 520;

// 1 when the queue holds the alert file path as a line; 0 when not, or (logged) when the queue cannot
// be opened. A missing queue is created empty.
int CheckFileForFile(const char* queuePath, const char* alertFilePath);

// Appends the alert file path as a line (the queue is created when missing); a failure is logged.
void AddToUnsentMsgFile(const char* alertFilePath, const char* queuePath);
// The same, true when the whole line was written (a part of a line is cut off again).
bool AppendToUnsentQueue(const char* alertFilePath, const char* queuePath);

// The lines of the queue as read once (each cut at its first control character); empty when there is no
// queue. For a caller that asks about several paths against one reading of the queue.
class QueuedAlertFiles {
  public:
    explicit QueuedAlertFiles(const char* queuePath);
    QueuedAlertFiles(const QueuedAlertFiles&) = delete;
    QueuedAlertFiles& operator=(const QueuedAlertFiles&) = delete;
    // The lines are gathered at the first call.
    bool Contains(const std::string& alertFilePath) const;
    // Contains(prefix + the decimal digits of n + suffix): the first call looks through the lines for
    // that text; at the second, the numbers of the lines of that form are gathered (for the prefix and
    // suffix of that call; a call with others starts again). For a caller that asks about one number or
    // about many.
    bool ContainsNumbered(const std::string& prefix, uint64_t n, const std::string& suffix) const;

  private:
    // Whether one of the lines (each cut as the class says) is text.
    bool AnyLineIs(std::string_view text) const;

    std::string content_;
    mutable bool linesGathered_ = false;
    mutable std::unordered_set<std::string_view> lines_;  // views into content_
    // Calls for the form of numbers_: 0, 1, or 2 for two or more (numbers_ gathered).
    mutable int numberedCalls_ = 0;
    mutable std::string numberedPrefix_, numberedSuffix_;  // the form of numbers_
    mutable std::unordered_set<uint64_t> numbers_;
};

// Replaces the queue by what is left to read of queueFile (opened on the queue; this call closes it): the
// rest is written to a new temporary file in the queue's own directory, created exclusively, and renamed
// over the queue, so the queue is always either the old or the new one whatever fails in between; the
// rest is synced to disk before the rename unless it is empty. 1 on success; 0 (logged, the queue as it
// was, the temporary file removed) on failure.
int ReplaceWithRemainingFile(platform::UniqueFile queueFile, const char* queuePath);

/*
 * Output moves from waiting to in flight in take() and leaves the count in done(). The bytes in
 * flight are not stored here: their number is queued_ minus waiting_, and the other methods keep
 * that difference true.
 */
#include "bbs/connection/output_queue.h"

#include <algorithm>

#include "bbs/connection/caller_socket.h"
#include "bbs/connection/connection.h"

namespace bbs {

bool OutputQueue::push(std::string_view bytes)
{
    if (!bytes.empty()) {
        pieces_.emplace_back(bytes);
        waiting_ += bytes.size();
        queued_ += bytes.size();
    }
    return queued_ <= kOutputBound;
}

std::string OutputQueue::take(std::size_t most)
{
    std::string out;
    while (!pieces_.empty()) {
        std::string& front = pieces_.front();
        std::size_t rest = front.size() - head_;
        if (out.size() + rest > most) {
            // Only a piece too large by itself is cut. A lone 10-byte piece with most = 4 goes out
            // as 4, 4 and 2, read from head_ 0, 4 and 8.
            if (out.empty()) {
                out.assign(front, head_, most);
                head_ += most;
            }
            break;
        }
        if (out.empty() && head_ == 0)
            out = std::move(front);
        else
            out.append(front, head_);
        pieces_.pop_front();
        head_ = 0;
    }
    waiting_ -= out.size();
    return out;
}

bool OutputQueue::done(std::size_t n)
{
    n = std::min(n, queued_ - waiting_);
    if (n == 0) return false;
    std::size_t before = queued_;
    queued_ -= n;
    return outputdrained(before, queued_);
}

void OutputQueue::untake(std::string_view rest)
{
    const std::size_t inflight = queued_ - waiting_;
    if (rest.size() > inflight) rest = rest.substr(rest.size() - inflight);
    if (rest.empty()) return;
    // head_ counts into whichever piece is first, so the taken part must go before rest is put in
    // front.
    if (head_ > 0 && !pieces_.empty()) {
        pieces_.front().erase(0, head_);
        head_ = 0;
    }
    pieces_.emplace_front(rest);
    waiting_ += rest.size();
}

void OutputQueue::dropwaiting()
{
    queued_ -= waiting_;
    waiting_ = 0;
    pieces_.clear();
    head_ = 0;
}

void OutputQueue::clear()
{
    pieces_.clear();
    head_ = 0;
    waiting_ = 0;
    queued_ = 0;
}

}  // namespace bbs

#include "bbs/sessions/lineeditor.h"

namespace bbs {

namespace {

std::string back(std::size_t n) { return std::string(n, '\b'); }

}  // namespace

std::string LineEditor::shown() const
{
    if (masked_) return {};
    return text_ + back(text_.size() - cursor_);
}

std::string LineEditor::replace(const std::string& with)
{
    // To the line's start, the new text over the old, blanks over what is left.
    std::string out = back(cursor_) + with;
    if (text_.size() > with.size()) {
        // From "hello" to "hi", three blanks wipe "llo" and three backspaces return to just after
        // "hi".
        const std::size_t extra = text_.size() - with.size();
        out += std::string(extra, ' ') + back(extra);
    }
    text_ = with;
    cursor_ = text_.size();
    return out;
}

std::string LineEditor::key(std::uint8_t b, std::optional<std::string>& line)
{
    if (b == '\r' || b == '\n') {
        line = text_;
        std::string out = masked_ ? std::string() : text_.substr(cursor_);
        if (history_on_ && !text_.empty() && !masked_ && (history_.empty() || history_.back() != text_)) {
            history_.push_back(text_);
            if (history_.size() > kHistoryKept) history_.pop_front();
        }
        text_.clear();
        cursor_ = 0;
        draft_.clear();
        browsing_ = history_.size();
        return out + "\r\n";
    }
    if (b == 8 || b == 127) {
        if (cursor_ == 0) return {};
        text_.erase(cursor_ - 1, 1);
        --cursor_;
        if (masked_) return {};
        const std::string rest = text_.substr(cursor_);
        return "\b" + rest + " " + back(rest.size() + 1);
    }
    if (b == 0x15) {  // Ctrl-U: the whole line goes
        if (masked_) {
            text_.clear();
            cursor_ = 0;
            return {};
        }
        // From the end of the line, each character erased.
        std::string erase = text_.substr(cursor_);
        for (std::size_t i = 0; i < text_.size(); ++i) erase += "\b \b";
        text_.clear();
        cursor_ = 0;
        return erase;
    }
    if (b < 32) return {};  // other control bytes are not taken
    if (text_.size() >= most_) return {};
    text_.insert(cursor_, 1, static_cast<char>(b));
    ++cursor_;
    if (masked_) return {};
    const std::string rest = text_.substr(cursor_);
    return std::string(1, static_cast<char>(b)) + rest + back(rest.size());
}

std::string LineEditor::edit(EditKey k)
{
    if (masked_) return {};
    switch (k) {
    case EditKey::Left:
        if (cursor_ == 0) return {};
        --cursor_;
        return "\b";
    case EditKey::Right:
        if (cursor_ == text_.size()) return {};
        return std::string(1, text_[cursor_++]);
    case EditKey::Home: {
        std::string out = back(cursor_);
        cursor_ = 0;
        return out;
    }
    case EditKey::End: {
        std::string out = text_.substr(cursor_);
        cursor_ = text_.size();
        return out;
    }
    case EditKey::Up:
        if (!history_on_ || browsing_ == 0) return {};
        // Saved only on leaving the typed line; a second Up would otherwise put a history line in
        // the draft.
        if (browsing_ == history_.size()) draft_ = text_;
        return replace(history_[--browsing_]);
    case EditKey::Down:
        if (!history_on_ || browsing_ >= history_.size()) return {};
        ++browsing_;
        return replace(browsing_ == history_.size() ? draft_ : history_[browsing_]);
    }
    return {};
}

}  // namespace bbs

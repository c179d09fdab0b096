// What `who` shows in its "Doing" column: a door writes its node's activity
// text as it likes (the chat door writes markers of its own protocol), so
// the sysop keeps a small table beside the doors, `activities.cfg` in the
// door directory, that turns those texts into words a caller understands:
//
//   # comment
//   CChat       = in the chat door
//   CChat_{node} = chatting with {name}
//
// A line is a text, `=`, and what to show for it. `{node}` in a text stands
// for a node number (digits); in what is shown, `{node}` is that number and
// `{name}` the name of the caller there. The first line that matches the
// whole text wins; a text no line matches is shown as it is, every byte that
// is not a printable character as '?'. The file is read once at the start
// and again at SIGHUP (as the door texts are), never while a caller waits
// for `who`: the event loop does no file work for it. A file that is not
// there, or is not a regular file (a FIFO, a link, a folder), is an empty
// table. Doors cannot write it (the door directory is read-only in their
// sandbox), and the host opens it so that nothing in its place can hold
// the event loop or show another file.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bbs {

inline constexpr const char* kActivitiesFile = "activities.cfg";   // in the door directory

class ActivityNames {
public:
    // Reads `file` now (an empty path: no file, the table from parse()).
    explicit ActivityNames(std::filesystem::path file) : file_(std::move(file)) { read(); }

    // `nameof` gives the name of the caller on a node ("" for none).
    std::string show(const std::string& activity, const std::function<std::string(int)>& nameof);
    // The table from a file's text (for tests, and at each read).
    void parse(const std::string& text);
    // The file read again (SIGHUP).
    void read();

private:
    struct Entry {
        std::string before, after;  // the text around {node}, or all of it in `before`
        bool node = false;
        std::string shown;
    };
    std::filesystem::path file_;
    std::vector<Entry> entries_;
};

// A text as it is, each byte that is not printable as '?'.
std::string sanitised(const std::string& text);

}  // namespace bbs

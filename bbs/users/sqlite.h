// Thin RAII owners over SQLite's handles: a connection and a prepared
// statement. Every value reaches SQL through bind(), never through the text.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bbs::sql {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a connection waits for another one's lock before BusyError.
inline constexpr std::chrono::milliseconds kBusyTimeout{2000};

// How a connection waits for another one's lock. Without `pause`, SQLite's
// own wait of up to `most`. With it, SQLite calls pause(tries) each time it
// finds the lock held (tries: how often before, for this lock): it pauses
// and returns true to try again, or returns false to give up (BusyError).
struct BusyWait {
    std::chrono::milliseconds most = kBusyTimeout;
    std::function<bool(int tries)> pause;
};

class Database {
public:
    explicit Database(const std::filesystem::path& file, BusyWait wait = {});
    // Runs fixed SQL text of this program (schema); never input.
    void exec(const char* sql);
    sqlite3* handle() const { return db_.get(); }
    std::int64_t lastrowid() const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<BusyWait> wait_;   // where SQLite's busy handler finds it, however the Database moves
    std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
public:
    Statement(const Database& db, const char* sql);

    Statement& bind(int index, std::int64_t value);
    // Always a text, never NULL (an empty view may have no data at all).
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::span<const std::uint8_t> blob);

    // True while a row is there; false when the statement is done.
    bool step();
    void reset();

    std::int64_t integer(int column) const;
    bool null(int column) const;
    std::string text(int column) const;
    std::vector<std::uint8_t> blob(int column) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// A constraint (such as a unique name) refused the statement.
class ConstraintError : public Error {
public:
    using Error::Error;
};

// Another connection holds the database locked longer than the busy time-out.
class BusyError : public Error {
public:
    using Error::Error;
};

}  // namespace bbs::sql

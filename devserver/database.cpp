/*
 * Wraps one SQLite connection. Database opens it and runs plain SQL. Statement prepares a query,
 * binds Value parameters, steps through rows and reads columns by index. Transaction brackets work
 * between BEGIN IMMEDIATE and COMMIT or ROLLBACK. Statement and Transaction keep a reference to
 * their Database, so they must not outlive it, and every SQLite failure surfaces as
 * std::runtime_error with SQLite's message.
 */
#include "database.h"

#include <sqlite3.h>

Database::Database(const std::string &path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // Opening can fail and still leave a handle, so it is closed here. A null handle means SQLite
    // could not allocate one.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    // A statement waits up to 2000 ms for a lock held elsewhere before it fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    exec("PRAGMA foreign_keys = ON");
}

Database::~Database()
{
    sqlite3_close(db_);
}

void Database::fail(const std::string &what) const
{
    throw std::runtime_error("database error (" + what + "): " + sqlite3_errmsg(db_));
}

void Database::exec(const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it.
        const std::string message = error ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error("database error: " + message);
    }
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const
{
    return sqlite3_changes(db_);
}

Database::Statement Database::prepare(const std::string &sql)
{
    // Statement cannot be copied, so returning it by value relies on C++17 guaranteed copy
    // elision.
    return Statement(*this, sql);
}

Database::Statement::Statement(Database &db, const std::string &sql)
    : db_(db)
{
    if (sqlite3_prepare_v2(db_.db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
        db_.fail("prepare");
}

Database::Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Database::Statement &Database::Statement::bind(std::initializer_list<Value> values)
{
    int index = 1;
    for (const Value &value : values) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(value))
            rc = sqlite3_bind_null(stmt_, index);
        else if (const auto *i = std::get_if<std::int64_t>(&value))
            rc = sqlite3_bind_int64(stmt_, index, *i);
        else if (const auto *d = std::get_if<double>(&value))
            rc = sqlite3_bind_double(stmt_, index, *d);
        else {
            const std::string &s = std::get<std::string>(value);
            // SQLITE_TRANSIENT makes SQLite copy the text, because the list's strings are gone
            // once the call returns.
            rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            db_.fail("bind");
        ++index;
    }
    return *this;
}

bool Database::Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // fail always throws, so step never reaches its end without a return.
    db_.fail("step");
}

void Database::Statement::run()
{
    while (step()) { }
}

bool Database::Statement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Database::Statement::integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double Database::Statement::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::string Database::Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    // A SQL NULL gives a null pointer and so an empty string; optionalText tells NULL and empty
    // apart. The byte count is read after the text, so it describes the text form of the column.
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::optional<std::string> Database::Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

Transaction::Transaction(Database &db)
    : db_(db)
{
    // IMMEDIATE takes the write lock at once, so a later write inside the transaction cannot fail
    // as busy partway through.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!done_) {
        try {
            // Errors are swallowed because a throwing destructor during stack unwinding would
            // terminate the program.
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    // done_ is set only once COMMIT succeeds, so a failed commit is still rolled back by the
    // destructor.
    done_ = true;
}

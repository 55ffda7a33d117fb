#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over one SQLite connection. Not thread-safe by itself:
// the backend serialises every use behind one mutex.
class Database
{
public:
    // path ":memory:" opens a private in-memory database.
    explicit Database(const std::string &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const std::string &sql);
    std::int64_t lastInsertId() const;
    int changes() const;

    class Statement;
    Statement prepare(const std::string &sql);

private:
    friend class Statement;
    [[noreturn]] void fail(const std::string &what) const;
    sqlite3 *db_ = nullptr;
};

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class Database::Statement
{
public:
    Statement(Database &db, const std::string &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Binds the parameters in order (1, 2, ...).
    Statement &bind(std::initializer_list<Value> values);
    // Advances to the next row; false when there is none.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;

private:
    Database &db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// One transaction: commits when commit() is called, rolls back otherwise.
class Transaction
{
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();

private:
    Database &db_;
    bool done_ = false;
};

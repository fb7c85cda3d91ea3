// Small owners of SQLite's handles, for the modules that write a GeoPackage's tables
// straight through SQLite once OGR has closed the file.
#pragma once

#include <sqlite3.h>

#include <string>

namespace topoprep::gis {

struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(handle); }
};

struct Connection {
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close(db); }

    bool exec(const char* sql) const {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Runs SQL made by sqlite3_mprintf (%w quotes an identifier), freeing it.
    bool execMade(char* sql) const {
        if (sql == nullptr) return false;
        const bool ok = exec(sql);
        sqlite3_free(sql);
        return ok;
    }
    bool prepare(char* sql, Statement& statement) const {
        if (sql == nullptr) return false;
        const bool ok = sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr) == SQLITE_OK;
        sqlite3_free(sql);
        return ok;
    }
};

inline bool step(const Statement& statement) {
    const int rc = sqlite3_step(statement.handle);
    sqlite3_reset(statement.handle);
    return rc == SQLITE_DONE;
}

// Opens the GeoPackage at `path`, closed by every other writer, to complete its layers in
// one transaction, which the caller commits ("COMMIT").
inline bool openToComplete(const std::string& path, Connection& c, std::string& error) {
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "it cannot be opened to complete it";
        return false;
    }
    // The file is still under its temporary name: a failure discards it whole, and the
    // rename into place comes after it is flushed, so SQLite need not journal or sync.
    if (!c.exec("PRAGMA journal_mode = MEMORY") || !c.exec("PRAGMA synchronous = OFF") ||
        !c.exec("BEGIN")) {
        error = std::string("it cannot be completed: ") + sqlite3_errmsg(c.db);
        return false;
    }
    return true;
}

}  // namespace topoprep::gis

#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

// The line's store: PostgreSQL, every station's boards in one place, named by a URL as
// postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE (a password may also come from
// PGPASSWORD, as libpq reads it).
struct LineStoreUrl
{
    QString user, password, host, database;
    int port = 5432;

    // None, with why, for anything else.
    static std::optional<LineStoreUrl> parse(const QString &text, QString *why);
    // The address without the password, for messages.
    QString shown() const;
};

// A connection to the line's store under `name` (per thread), opened and its tables made; false
// with why (the server away, a newer schema, no driver).
bool openLineStore(const LineStoreUrl &url, const QString &name, QString *why);

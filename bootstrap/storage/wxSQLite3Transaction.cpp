/*
 * Ties a database transaction to a scope: the constructor begins it, and the destructor rolls it
 * back unless Commit or Rollback came first. A null _database marks it as finished, or as never
 * begun because Begin threw; later calls then do nothing.
 */
#include "orvane/storage/wxSQLite3Transaction.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"

wxSQLite3Transaction::wxSQLite3Transaction(wxSQLite3Database* db,
                                           wxSQLite3TransactionType transactionType)
    : _database(db)
{
    try {
        _database->Begin(transactionType);
    } catch (const wxSQLite3Exception&) {
        _database = nullptr;
    }
}

wxSQLite3Transaction::~wxSQLite3Transaction()
{
    if (!_database) return;
    try {
        _database->Rollback();
    } catch (...) {
    }
    _database = nullptr;
}

void wxSQLite3Transaction::Commit()
{
    wxSQLite3Database* database = _database;
    // Cleared first, so the destructor does not roll back again even if the commit throws.
    _database = nullptr;
    if (!database) return;
    try {
        database->Commit();
    } catch (const wxSQLite3Exception&) {
        // A failed commit can leave the transaction open. An error from this rollback is
        // swallowed, so the caller gets the commit's exception.
        try {
            database->Rollback();
        } catch (const wxSQLite3Exception&) {
        }
        throw;
    }
}

void wxSQLite3Transaction::Rollback()
{
    wxSQLite3Database* database = _database;
    _database = nullptr;
    if (!database) return;
    try {
        database->Rollback();
    } catch (const wxSQLite3Exception&) {
        database->Rollback();
    }
}

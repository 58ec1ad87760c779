/*
 * Reads a whole query result held in memory as one flat array of strings, in the layout of
 * sqlite3_get_table, with a current row that SetRow moves. Value does the range checks and finds
 * the cell; the typed getters convert its text, a null pointer standing for SQL NULL. The array
 * has one owner at a time: copying or assigning hands it on, and the last holder frees it.
 */
#include "orvane/storage/wxSQLite3Table.h"

#include "orvane/storage/wxSQLite3Exception.h"

#include <sqlite3.h>

#include <cstdlib>

wxSQLite3Table::wxSQLite3Table() : _cols(0), _rows(0), _currentRow(0), _results(nullptr) {}

wxSQLite3Table::wxSQLite3Table(const wxSQLite3Table& table)
    : _cols(0), _rows(0), _currentRow(0), _results(nullptr)
{
    TakeOver(table);
}

wxSQLite3Table::wxSQLite3Table(char** results, int rows, int cols)
    : _cols(cols), _rows(rows), _currentRow(0), _results(results)
{
}

wxSQLite3Table::~wxSQLite3Table() { Finalize(); }

wxSQLite3Table& wxSQLite3Table::operator=(const wxSQLite3Table& table)
{
    if (this != &table) {
        Finalize();
        TakeOver(table);
    }
    return *this;
}

// The row position moves along with the array. The source is left with a null _results, so its
// destructor frees nothing and its accessors throw.
void wxSQLite3Table::TakeOver(const wxSQLite3Table& table)
{
    wxSQLite3Table& source = const_cast<wxSQLite3Table&>(table);
    _results = source._results;
    _rows = source._rows;
    _cols = source._cols;
    _currentRow = source._currentRow;
    source._results = nullptr;
}

void wxSQLite3Table::Finalize()
{
    if (_results) {
        sqlite3_free_table(_results);
        _results = nullptr;
    }
}

void wxSQLite3Table::CheckResults() const
{
    if (!_results) throw wxSQLite3Exception(WXSQLITE_ERROR, "Null Results pointer");
}

// With 3 columns, current row 1 and column 2 give entry (1 + 1) * 3 + 2 = 8. A result without rows
// throws here although _currentRow starts at 0, because 0 > -1.
const char* wxSQLite3Table::Value(int columnIndex) const
{
    CheckResults();
    if (columnIndex < 0 || columnIndex > _cols - 1)
        throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid field index");
    if (_currentRow > _rows - 1) throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid row index");
    // Row 0 of the array holds the column names.
    return _results[(_currentRow + 1) * _cols + columnIndex];
}

int wxSQLite3Table::GetRowCount()
{
    CheckResults();
    return _rows;
}

int wxSQLite3Table::GetColumnCount()
{
    CheckResults();
    return _cols;
}

void wxSQLite3Table::SetRow(int row)
{
    CheckResults();
    if (row < 0 || row > _rows - 1) throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid row index");
    _currentRow = row;
}

// The first _cols entries are the column names, so the search does not depend on the current row.
// It is case-sensitive, and the first match wins.
int wxSQLite3Table::FindColumnIndex(const std::string& columnName)
{
    CheckResults();
    if (!columnName.empty()) {
        for (int index = 0; index < _cols; ++index)
            if (_results[index] && columnName == _results[index]) return index;
    }
    throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid field name");
}

std::string wxSQLite3Table::GetColumnName(int columnIndex)
{
    CheckResults();
    if (columnIndex < 0 || columnIndex > _cols - 1)
        throw wxSQLite3Exception(WXSQLITE_ERROR, "Invalid field index");
    return _results[columnIndex] ? _results[columnIndex] : "";
}

bool wxSQLite3Table::IsNull(int columnIndex) { return Value(columnIndex) == nullptr; }

bool wxSQLite3Table::IsNull(const std::string& columnName)
{
    return IsNull(FindColumnIndex(columnName));
}

std::string wxSQLite3Table::GetAsString(int columnIndex)
{
    const char* value = Value(columnIndex);
    return value ? value : "";
}

std::string wxSQLite3Table::GetAsString(const std::string& columnName)
{
    return GetAsString(FindColumnIndex(columnName));
}

std::string wxSQLite3Table::GetString(int columnIndex, const std::string& nullValue)
{
    const char* value = Value(columnIndex);
    return value ? std::string(value) : nullValue;
}

std::string wxSQLite3Table::GetString(const std::string& columnName, const std::string& nullValue)
{
    return GetString(FindColumnIndex(columnName), nullValue);
}

// atoi stops at the first character that does not fit: "12.5" gives 12, and "abc" gives 0, not
// nullValue.
int wxSQLite3Table::GetInt(int columnIndex, int nullValue)
{
    const char* value = Value(columnIndex);
    return value ? std::atoi(value) : nullValue;
}

int wxSQLite3Table::GetInt(const std::string& columnName, int nullValue)
{
    return GetInt(FindColumnIndex(columnName), nullValue);
}

// Accepts only digits after an optional minus sign: "12.5" or "+5" gives nullValue, where GetInt
// would read 12 or 5.
long long wxSQLite3Table::GetInt64(int columnIndex, long long nullValue)
{
    const char* value = Value(columnIndex);
    if (!value) return nullValue;
    const char* p = value;
    bool negative = *p == '-';
    if (negative) ++p;
    unsigned long long result = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return nullValue;
        result = result * 10 + static_cast<unsigned long long>(*p - '0');
    }
    // The digits are gathered unsigned so that the lowest value fits: "-9223372036854775808"
    // reaches 2^63, one more than a signed long long holds, and subtracting it from 0 gives the
    // bits of the negative number.
    return static_cast<long long>(negative ? 0ULL - result : result);
}

long long wxSQLite3Table::GetInt64(const std::string& columnName, long long nullValue)
{
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

double wxSQLite3Table::GetDouble(int columnIndex, double nullValue)
{
    const char* value = Value(columnIndex);
    return value ? std::atof(value) : nullValue;
}

double wxSQLite3Table::GetDouble(const std::string& columnName, double nullValue)
{
    return GetDouble(FindColumnIndex(columnName), nullValue);
}

// The text goes through atoi: "1" is true, while "0", "true" and NULL are false.
bool wxSQLite3Table::GetBool(int columnIndex) { return GetInt(columnIndex, 0) != 0; }

bool wxSQLite3Table::GetBool(const std::string& columnName)
{
    return GetBool(FindColumnIndex(columnName));
}

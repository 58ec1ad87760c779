#pragma once
// The whole result of a query, held in memory as texts.

#include <string>

/// SQLite's result array of a query: column names, then every row's values as texts (null for
/// NULL). Copying or assigning takes the array over from the source. Operations without an
/// array throw (1000, "Null Results pointer"); a bad column index (1000, "Invalid field
/// index"), an unknown column name (1000, "Invalid field name").
class wxSQLite3Table {
public:
    /// An empty table.
    wxSQLite3Table();
    /// Takes the other's array over.
    wxSQLite3Table(const wxSQLite3Table& table);
    /// Holds SQLite's array (freed with `sqlite3_free_table`), positioned on row 0.
    wxSQLite3Table(char** results, int rows, int cols);
    /// Finalizes.
    virtual ~wxSQLite3Table();
    /// Frees its own array, then takes the other's over.
    wxSQLite3Table& operator=(const wxSQLite3Table& table);

    /// The number of rows and of columns.
    int GetRowCount();
    int GetColumnCount();
    /// Makes row `row` current; (1000, "Invalid row index") outside 0 to the count less one.
    void SetRow(int row);
    /// The index of the first column with exactly that name.
    int FindColumnIndex(const std::string& columnName);
    /// The column's name.
    std::string GetColumnName(int columnIndex);

    /// The current row's value is NULL.
    bool IsNull(int columnIndex);
    bool IsNull(const std::string& columnName);
    /// The text; NULL gives "".
    std::string GetAsString(int columnIndex);
    std::string GetAsString(const std::string& columnName);
    /// The text, or `nullValue` for NULL.
    std::string GetString(int columnIndex, const std::string& nullValue = std::string());
    std::string GetString(const std::string& columnName,
                          const std::string& nullValue = std::string());
    /// The text converted as `atoi` does, or `nullValue` for NULL.
    int GetInt(int columnIndex, int nullValue = 0);
    int GetInt(const std::string& columnName, int nullValue = 0);
    /// An optional minus sign and decimal digits only, else `nullValue`; "" and "-" give 0.
    long long GetInt64(int columnIndex, long long nullValue = 0);
    long long GetInt64(const std::string& columnName, long long nullValue = 0);
    /// The text converted as `atof` does, or `nullValue` for NULL.
    double GetDouble(int columnIndex, double nullValue = 0.0);
    double GetDouble(const std::string& columnName, double nullValue = 0.0);
    /// `GetInt` with 0 for NULL, non-zero is true.
    bool GetBool(int columnIndex);
    bool GetBool(const std::string& columnName);

    /// Frees the array; the table is empty.
    void Finalize();

private:
    void CheckResults() const;
    const char* Value(int columnIndex) const;
    void TakeOver(const wxSQLite3Table& table);

    int _cols;
    int _rows;
    int _currentRow;
    char** _results;
};

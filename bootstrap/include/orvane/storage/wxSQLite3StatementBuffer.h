#pragma once
// SQL text formatted with SQLite's printf-style formatter ("%q", "%Q", ...).

/// Holds one formatted SQL text, allocated and freed by SQLite.
class wxSQLite3StatementBuffer {
public:
    /// An empty buffer.
    wxSQLite3StatementBuffer();
    /// Frees the text.
    ~wxSQLite3StatementBuffer();
    wxSQLite3StatementBuffer(const wxSQLite3StatementBuffer&) = delete;
    wxSQLite3StatementBuffer& operator=(const wxSQLite3StatementBuffer&) = delete;

    /// Replaces the text by the values formatted with SQLite's formatter: "%q" doubles every
    /// single quote (the caller writes the enclosing quotes), "%Q" adds the quotes itself and
    /// writes NULL for a null pointer. Returns the new text, null when SQLite could not
    /// allocate it.
    const char* Format(const char* format, ...);

    /// The current text (null while empty).
    operator const char*() const { return _buffer; }

    /// Frees the text; the buffer is empty.
    void Clear();

private:
    char* _buffer;
};

#pragma once
// A user SQL aggregate function.

class wxSQLite3FunctionContext;

/// Subclassed for an aggregate SQL function registered with
/// `wxSQLite3Database::CreateFunction`. The step count counts every step made on this object
/// since it was constructed (it is never reset) and is copied with the object.
class wxSQLite3AggregateFunction {
public:
    /// A step count of 0.
    wxSQLite3AggregateFunction() : m_count(0) {}
    virtual ~wxSQLite3AggregateFunction() = default;
    /// Takes one row into the aggregate.
    virtual void Accumulate(wxSQLite3FunctionContext& ctx) = 0;
    /// Sets the aggregate's result.
    virtual void Conclude(wxSQLite3FunctionContext& ctx) = 0;

private:
    int m_count;
    friend class wxSQLite3Callbacks;
};

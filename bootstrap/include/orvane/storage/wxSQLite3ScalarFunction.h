#pragma once
// A user SQL function of one row.

class wxSQLite3FunctionContext;

/// Subclassed for a scalar SQL function registered with `wxSQLite3Database::CreateFunction`.
class wxSQLite3ScalarFunction {
public:
    virtual ~wxSQLite3ScalarFunction() = default;
    /// Computes the result of one call and sets it on the context.
    virtual void Evaluate(wxSQLite3FunctionContext& ctx) = 0;
};

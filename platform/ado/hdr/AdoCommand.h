// A prepared statement with positional parameters ("?"), shaped like the ADO Command: set the
// active connection and the text, fill the parameters' values, execute as often as needed.
// "{call name(?, ...)}" runs a stored procedure, or on SQLite a procedure kept by the layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AdoConnection.h"

namespace orvado {

namespace detail {
struct CommandState;
struct ParameterSlot;
}  // namespace detail

enum class ParameterDirection { Input = 1 };

class Parameter {
public:
    // The procedure's parameter name where the layer knows it, else empty.
    const std::u16string& Name() const;
    // DBTYPE code as the driver described the parameter, or the type of the value when it could not.
    int32_t Type() const;
    ParameterDirection Direction() const { return ParameterDirection::Input; }
    const Value& GetValue() const;
    void SetValue(Value value);

private:
    friend class Parameters;
    explicit Parameter(detail::ParameterSlot* slot) : slot_(slot) {}
    detail::ParameterSlot* slot_;
};

class Parameters {
public:
    size_t Count() const;
    Parameter operator[](size_t index) const;  // throws ItemNotFound past the end

private:
    friend class Command;
    explicit Parameters(detail::CommandState* state) : state_(state) {}
    detail::CommandState* state_;
};

class Command {
public:
    Command();
    explicit Command(const Connection& connection, std::u16string_view text = {});
    ~Command();
    Command(Command&&) noexcept;
    Command& operator=(Command&&) noexcept;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void SetActiveConnection(const Connection& connection);
    void SetCommandText(std::u16string_view text);
    const std::u16string& CommandText() const;
    // The statement is always prepared once and reused; kept for callers.
    void SetPrepared(bool prepared);

    // The statement's parameters, one per "?" (prepares the statement on first use). Values keep
    // from one execution to the next.
    Parameters GetParameters();
    // Shorthand for GetParameters()[index].SetValue(value).
    void SetParameter(size_t index, Value value);

    // Executes with the current parameter values. Rows, when the statement returns any, come back as
    // an open recordset.
    Recordset Execute(int64_t* recordsAffected = nullptr);

private:
    friend class Batch;
    std::unique_ptr<detail::CommandState> state_;
};

}  // namespace orvado

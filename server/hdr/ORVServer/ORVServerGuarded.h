// The server's one catch of everything a COM method, a thread loop or a run's step may throw: each
// kind becomes an entry of the status, with the caller's source file and line.
//
//   ORVStatus status;
//   ORVServerGuarded(__FILE__, __LINE__, status, [&] { status.Add(Work()); });
//   ORVServerGuarded(__FILE__, __LINE__, status, main, [&] { Step(); });  // main aborts its slaves too
//   const ORVStatus failed = ORVServerGuarded(__FILE__, __LINE__, [&] { Step(); });  // a status of its own
//
// Without a handler the exception goes to ORVExceptionHandler; with one, to its
// HandleServerException(file, line, kind, exception, status) (the main's records a core exception in
// the error log and aborts every slave).
#pragma once

#include <cstdint>
#include <exception>

#include "ComError.h"
#include "KXException.h"
#include "status/ORVExceptions.h"
#include "status/ORVStatus.h"

template <class Handle, class Body>
void ORVCatchServerExceptions(Handle&& handle, Body&& body) {
    try {
        body();
    } catch (const ORVStatus& e) {
        handle(ORV::StatusException, &e);
    } catch (const KXException& e) {
        handle(ORV::CoreException, &e);
    } catch (const std::exception& e) {
        handle(ORV::StdException, &e);
    } catch (const ORVCOMExceptionWithStack& e) {
        handle(ORV::ComErrorWithStack, &e);
    } catch (const orvcom::ComError& e) {
        handle(ORV::ComError, &e);
    } catch (...) {
        handle(ORV::OtherException, nullptr);
    }
}

template <class Body>
void ORVServerGuarded(const char* file, uint32_t line, ORVStatus& status, Body&& body) {
    ORVCatchServerExceptions(
        [&](ORV::ExceptionType kind, const void* exception) {
            ORVExceptionHandler(file, line, kind, exception, status);
        },
        body);
}

template <class Handler, class Body>
void ORVServerGuarded(const char* file, uint32_t line, ORVStatus& status, Handler& handler, Body&& body) {
    ORVCatchServerExceptions(
        [&](ORV::ExceptionType kind, const void* exception) {
            handler.HandleServerException(file, line, kind, exception, status);
        },
        body);
}

template <class Body>
ORVStatus ORVServerGuarded(const char* file, uint32_t line, Body&& body) {
    ORVStatus status;
    ORVServerGuarded(file, line, status, body);
    return status;
}

// What every COM method and thread loop of the server does with an exception: it becomes context of
// the status, with the caller's source file and line (ORVExceptionHandler).
//
//   ORVStatus status;
//   ORVServerGuarded(__FILE__, __LINE__, status, [&] { status.Add(Work()); });
#pragma once

#include <cstdint>
#include <exception>

#include "ComError.h"
#include "KXException.h"
#include "status/ORVExceptions.h"
#include "status/ORVStatus.h"

template <class Body>
void ORVServerGuarded(const char* file, uint32_t line, ORVStatus& status, Body&& body) {
    try {
        body();
    } catch (const ORVStatus& e) {
        ORVExceptionHandler(file, line, ORV::StatusException, &e, status);
    } catch (const KXException& e) {
        ORVExceptionHandler(file, line, ORV::CoreException, &e, status);
    } catch (const std::exception& e) {
        ORVExceptionHandler(file, line, ORV::StdException, &e, status);
    } catch (const ORVCOMExceptionWithStack& e) {
        ORVExceptionHandler(file, line, ORV::ComErrorWithStack, &e, status);
    } catch (const orvcom::ComError& e) {
        ORVExceptionHandler(file, line, ORV::ComError, &e, status);
    } catch (...) {
        ORVExceptionHandler(file, line, ORV::OtherException, nullptr, status);
    }
}

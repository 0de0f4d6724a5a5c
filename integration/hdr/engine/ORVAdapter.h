// ORVAdapter: here only its accumulated error, the process-wide container that collects the failures
// of operations returning a pointer, a value, a count or a text instead of a status.
//
//   ORVAdapter::gGetError(true);                       // drop what earlier calls left
//   ORVClass* found = connection.GetClass(name);
//   if (!found) return ORVAdapter::gGetError(true);    // the reason, taken out
//
// - Every add and every read holds one lock for its whole duration, so each is atomic: a take
//   (clear true) returns exactly what was added before it and leaves nothing behind.
// - Severities combine as in every list status: the container's severity is the highest it holds.
// - A read returns a new list of the same members, never the container itself, so that adds on
//   other threads never change what a reader holds. The container does not tell which thread added
//   a failure: a take may see another thread's failures.
#pragma once

#include <cstdint>

#include "ORVLibExport.h"
#include "status/ORVStatus.h"

class ORV_LIB_API ORVAdapter {
public:
    // Adds the status; returns it.
    static ORVStatus gAddError(const ORVStatus& status);
    // Adds the Error of the catalogue number (without, or with, a source position); returns it.
    static ORVStatus gAddError(int32_t number);
    static ORVStatus gAddError(const char* file, uint32_t line, int32_t number);
    // The members so far; with clear the container is emptied in the same step.
    static ORVStatus gGetError(bool clear);
};

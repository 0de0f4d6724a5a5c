// The main's catch of everything a step may throw: each kind becomes an entry of the status, and
// the run is aborted (HandleServerException).
#pragma once

#include <exception>

#include "KXException.h"
#include "ServerMain/ORVServerMain.h"
#include "status/ORVExceptions.h"

template <class Body>
void ORVServerGuarded(ORVServerMain& main, ORVStatus& status, Body&& body) {
    try {
        body();
    } catch (ORVStatus& e) {
        main.HandleServerException(__FILE__, __LINE__, ORV::StatusException, &e, status);
    } catch (KXException& e) {
        main.HandleServerException(__FILE__, __LINE__, ORV::CoreException, &e, status);
    } catch (std::exception& e) {
        main.HandleServerException(__FILE__, __LINE__, ORV::StdException, &e, status);
    } catch (ORVCOMExceptionWithStack& e) {
        main.HandleServerException(__FILE__, __LINE__, ORV::ComErrorWithStack, &e, status);
    } catch (orvcom::ComError& e) {
        main.HandleServerException(__FILE__, __LINE__, ORV::ComError, &e, status);
    } catch (...) {
        main.HandleServerException(__FILE__, __LINE__, ORV::OtherException, nullptr, status);
    }
}

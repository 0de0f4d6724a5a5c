// What -RegServer writes into the user keys of the registry store and -UnregServer removes: the
// main's and the slave's classes with their ProgIDs, served by this program, and the application
// id the server shares with the instance manager.
#pragma once

#include <string>

#include "ComBase.h"

HRESULT RegisterServerClasses(std::string* problem);
// Removes exactly what RegisterServerClasses writes; the CLSID and AppID roots stay.
HRESULT UnregisterServerClasses(std::string* problem);

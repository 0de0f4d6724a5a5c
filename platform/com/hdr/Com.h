// Everything of the object model in one include.
#pragma once

#include "ComBase.h"
#include "ComClassRegistry.h"
#include "ComConnectionPoint.h"
#include "ComDispatch.h"
#include "ComEnum.h"
#include "ComObject.h"
#include "OleAuto.h"

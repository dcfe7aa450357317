// See aeffect.h: both names lead to the same FST declarations.
#pragma once
#include "aeffect.h"

// Driver object API of the ModelQ board: everything an application needs.
#pragma once

#include "ModelQ/Export.hpp"

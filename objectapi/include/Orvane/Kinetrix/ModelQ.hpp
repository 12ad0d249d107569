// Driver object API of the ModelQ board: everything an application needs.
#pragma once

#include "ModelQ/Export.hpp"
#include "ModelQ/ByteCodeList.hpp"
#include "ModelQ/CodeLists.hpp"
#include "ModelQ/DataConverter.hpp"
#include "ModelQ/FormatException.hpp"
#include "ModelQ/CommunicationFormat.hpp"
#include "ModelQ/TestItem.hpp"
#include "ModelQ/ProductInfomation.hpp"
#include "ModelQ/ConfigParameter.hpp"
#include "ModelQ/ControlParameter.hpp"
#include "ModelQ/DataFormat.hpp"
#include "ModelQ/AccessException.hpp"
#include "ModelQ/AccessStatus.hpp"
#include "ModelQ/AccessFormat.hpp"
#include "ModelQ/AccessControl.hpp"

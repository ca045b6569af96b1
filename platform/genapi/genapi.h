#pragma once
// Everything of GenApi: node interfaces, node maps, factory, references, pointers, callbacks.

#include <genapi/base.h>
#include <genapi/boolean.h>
#include <genapi/callback.h>
#include <genapi/category.h>
#include <genapi/command.h>
#include <genapi/destroy.h>
#include <genapi/enumeration.h>
#include <genapi/float.h>
#include <genapi/gcbase.h>
#include <genapi/integer.h>
#include <genapi/node.h>
#include <genapi/nodemap.h>
#include <genapi/nodemapfactory.h>
#include <genapi/nodemapref.h>
#include <genapi/pointer.h>
#include <genapi/port.h>
#include <genapi/register.h>
#include <genapi/string.h>
#include <genapi/types.h>
#include <genapi/value.h>

#pragma once
// The host SDK's base services in one include.

#include <kelvo/accessmodeset.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/devicefilter.h>
#include <kelvo/environment.h>
#include <kelvo/folders.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/log.h>
#include <kelvo/pixeltype.h>
#include <kelvo/settings.h>

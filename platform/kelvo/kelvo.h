#pragma once
// The host SDK's base services in one include.

#include <kelvo/accessmodeset.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/log.h>

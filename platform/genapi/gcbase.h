#pragma once
// Everything of GCBase: strings, exceptions, lock, environment test, numbers from text, log lines.

#include <genapi/environment.h>
#include <genapi/exceptions.h>
#include <genapi/gcstring.h>
#include <genapi/lock.h>
#include <genapi/log.h>
#include <genapi/numbertext.h>

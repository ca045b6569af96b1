#pragma once
// Everything of GCBase: strings, exceptions, lock, environment test, numbers from text.

#include <genapi/environment.h>
#include <genapi/exceptions.h>
#include <genapi/gcstring.h>
#include <genapi/lock.h>
#include <genapi/numbertext.h>

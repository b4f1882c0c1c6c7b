// Base classes shared by every module of the library: the root of the error hierarchy.
#pragma once

#include <stdexcept>
#include <string>

// KmrvVersion, the library's version reported by every component that has one; generated from
// the project's version so that the program and its package say the same.
#include "mrvVersion.h"

/// Root of every error the system raises on purpose; what() is the exact message.
class TmrvException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A text that is not a number (or other value) in the form the reader accepts.
class TmrvConvertError : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// The networking library's exception; what() is one of its fixed English texts.
class TmrvWSException : public TmrvException {
public:
  using TmrvException::TmrvException;
};

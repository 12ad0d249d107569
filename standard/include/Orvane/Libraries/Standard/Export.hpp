#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(STANDARD_STATIC)
#    define STANDARD_API
#  elif defined(STANDARD_BUILD)
#    define STANDARD_API __declspec(dllexport)
#  else
#    define STANDARD_API __declspec(dllimport)
#  endif
#else
#  define STANDARD_API __attribute__((visibility("default")))
#endif

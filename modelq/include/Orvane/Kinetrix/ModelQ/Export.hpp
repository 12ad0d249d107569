#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(MODELQ_STATIC)
#    define MODELQ_API
#  elif defined(MODELQ_BUILD)
#    define MODELQ_API __declspec(dllexport)
#  else
#    define MODELQ_API __declspec(dllimport)
#  endif
#else
#  define MODELQ_API __attribute__((visibility("default")))
#endif

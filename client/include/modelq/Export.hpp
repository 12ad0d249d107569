// Export macro of the client library modelq.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(MODELQ_CLIENT_STATIC)
#    define MODELQ_CLIENT_API
#  elif defined(MODELQ_CLIENT_BUILD)
#    define MODELQ_CLIENT_API __declspec(dllexport)
#  elif defined(__MINGW32__)
/* As in the object API: the MinGW linker auto-imports what a consumer uses. */
#    define MODELQ_CLIENT_API
#  else
#    define MODELQ_CLIENT_API __declspec(dllimport)
#  endif
#else
#  define MODELQ_CLIENT_API __attribute__((visibility("default")))
#endif

#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(STANDARD_STATIC)
#    define STANDARD_API
#  elif defined(STANDARD_BUILD)
#    define STANDARD_API __declspec(dllexport)
#  elif defined(__MINGW32__)
/* GCC takes the inline static constexpr members of a dllimport class as
   imported, yet a DLL never exports them: let the MinGW linker
   auto-import the class instead. */
#    define STANDARD_API
#  else
#    define STANDARD_API __declspec(dllimport)
#  endif
#else
#  define STANDARD_API __attribute__((visibility("default")))
#endif

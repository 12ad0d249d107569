#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(MODELQ_STATIC)
#    define MODELQ_API
#  elif defined(MODELQ_BUILD)
#    define MODELQ_API __declspec(dllexport)
#  elif defined(__MINGW32__)
/* GCC takes the inline static constexpr members of a dllimport class as
   imported, yet a DLL never exports them: let the MinGW linker
   auto-import the class instead. */
#    define MODELQ_API
#  else
#    define MODELQ_API __declspec(dllimport)
#  endif
#else
#  define MODELQ_API __attribute__((visibility("default")))
#endif

// Host classes keep default visibility, also in a plug-in built with hidden symbols.
#pragma once
#define HOST_API __attribute__((visibility("default")))

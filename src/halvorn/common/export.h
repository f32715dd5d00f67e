#pragma once
// Functions of the shared binding library that the thin module entries call.
#define HALVORN_EXPORT __attribute__((visibility("default")))

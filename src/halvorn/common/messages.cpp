/*
 * Imports a draxen.api module when one of its classes is first requested and keeps that class for
 * later calls.
 */
#include "common/messages.h"

#include <map>
#include <string>
#include <utility>

namespace halvorn::bind {

py::object messageClass(const char* module, const char* name) {
  static auto* cache = new std::map<std::pair<std::string, std::string>, py::object>();  // outlives finalisation
  auto key = std::make_pair(std::string(module), std::string(name));
  auto it = cache->find(key);
  // A failed import or attribute lookup throws before emplace, so the next call tries again.
  if (it == cache->end())
    it = cache->emplace(key, py::module_::import(("draxen.api." + key.first).c_str()).attr(name)).first;
  return it->second;
}

}  // namespace halvorn::bind

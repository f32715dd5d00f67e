// Bulk builds (a snapshot, a project, a workspace table) make and drop many VTK objects. VTK looks
// for reference cycles each time one of its collected objects is released; while a
// DeferVtkCollection lives those passes wait and run once at its end.
#pragma once

#include <vtkGarbageCollector.h>

namespace halvorn::bind {

class DeferVtkCollection {
 public:
  DeferVtkCollection() { vtkGarbageCollector::DeferredCollectionPush(); }
  ~DeferVtkCollection() { vtkGarbageCollector::DeferredCollectionPop(); }
  DeferVtkCollection(const DeferVtkCollection&) = delete;
  DeferVtkCollection& operator=(const DeferVtkCollection&) = delete;
};

}  // namespace halvorn::bind

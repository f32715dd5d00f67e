/*
 * Counts the errors that an algorithm and its executive report, through one callback shared by
 * every observer and detached by the stored tags.
 */
#include "common/vtk_errors.h"

#include <vtkCommand.h>
#include <vtkExecutive.h>

namespace halvorn::bind {

VtkErrorWatch::VtkErrorWatch(vtkAlgorithm* algorithm) {
  callback_->SetClientData(this);
  callback_->SetCallback([](vtkObject*, unsigned long event, void* client, void*) {
    if (event == vtkCommand::ErrorEvent) ++static_cast<VtkErrorWatch*>(client)->errors_;
  });
  watch(algorithm);
  watch(algorithm->GetExecutive());
}

// The callback holds a bare pointer to this object, so its observers must go first.
VtkErrorWatch::~VtkErrorWatch() {
  for (auto& [object, tag] : tags_) object->RemoveObserver(tag);
}

void VtkErrorWatch::watch(vtkObject* object) {
  for (unsigned long event : {vtkCommand::ErrorEvent, vtkCommand::WarningEvent})
    tags_.emplace_back(object, object->AddObserver(event, callback_));
}

}  // namespace halvorn::bind

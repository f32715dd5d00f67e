// VTK reports failures by printing, not by returning them. While a VtkErrorWatch lives it counts
// the errors that an algorithm and its executive report and keeps their messages (and warnings)
// off the terminal, so the caller can raise one Python exception instead.
#pragma once

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <utility>
#include <vector>

namespace halvorn::bind {

class VtkErrorWatch {
 public:
  explicit VtkErrorWatch(vtkAlgorithm* algorithm);
  ~VtkErrorWatch();
  VtkErrorWatch(const VtkErrorWatch&) = delete;
  VtkErrorWatch& operator=(const VtkErrorWatch&) = delete;

  int errors() const { return errors_; }

 private:
  void watch(vtkObject* object);

  vtkNew<vtkCallbackCommand> callback_;
  std::vector<std::pair<vtkSmartPointer<vtkObject>, unsigned long>> tags_;
  int errors_ = 0;
};

}  // namespace halvorn::bind

// A video job: source -> [filters before it ->] filter -> counter -> writer
// (or a sink that drops the frames), in a graph of the native graph manager,
// run to its end.
// The filter is any in-place RGB24 filter (none: the frames go straight on).
#pragma once

#include <vector>

#include "graphjob.h"

using VideoJobReport = JobReport;

class CVideoJob : public CGraphJob {
 public:
  CVideoJob() : CGraphJob(1, "the filter") {}
  // Opens the input and prepares the output: fails before anything runs
  // for an unreadable input or an output that cannot be written.
  HRESULT Prepare(const VideoJobInput& in, const VideoJobOutput& out);
  // In-place RGB24 filters between the source and the filter, in their
  // order (none: the source goes straight into the filter). Not owned.
  void SetBeforeFilter(std::vector<IBaseFilter*> filters) { m_before = std::move(filters); }
  // Runs source -> filter -> counter -> output to the end of the stream.
  HRESULT Run(IBaseFilter* filter, VideoJobReport* report);

 private:
  JobError ConnectInputs(IGraphBuilder* graph, IBaseFilter* head) override;

  std::vector<IBaseFilter*> m_before;
};

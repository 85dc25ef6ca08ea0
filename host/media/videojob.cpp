// Runs a video job's graph: source -> [filters before it ->] filter ->
// counter -> writer or sink.
#include "videojob.h"

HRESULT CVideoJob::Prepare(const VideoJobInput& in, const VideoJobOutput& out) {
  Close();
  // Each step runs only if those before it succeeded, so the first error is the one passed to
  // Fail.
  JobError e = OpenInput(1, in);
  if (!e.Failed()) e = OpenOutput(out);
  if (!e.Failed()) e = KeepStreams(1);
  if (!e.Failed()) m_driving = 1;
  return Fail(e);
}

HRESULT CVideoJob::Run(IBaseFilter* filter, VideoJobReport* report) {
  if (!m_sources[0]) return Fail(JobError(JobError::kRun, E_UNEXPECTED, "no input prepared"));
  std::vector<Link> chain;
  // Without a filter the chain stays empty: the filters set to go before it are left out too.
  for (size_t i = 0; filter && i < m_before.size(); i++)
    chain.push_back({m_before[i], u"Before Filter " + std::u16string(1, char16_t(u'1' + i))});
  if (filter) chain.push_back({filter, u"Filter"});
  return RunGraph(chain, report);
}

JobError CVideoJob::ConnectInputs(IGraphBuilder* graph, IBaseFilter* head) {
  const HRESULT hr = ConnectFilters(graph, m_sources[0], head);
  // The failing HRESULT stays in the error beside the fixed message, since a connection can fail
  // for other reasons.
  if (FAILED(hr))
    return JobError(JobError::kConnect, hr, "the filter does not take the source's RGB24 video");
  return JobError();
}

// The mark on the words of an answer that was under way when its run was stopped, the same
// in every window that shows one.
export function CutOffMark() {
  return <span className="or-cut-mark" data-role="cut-off">cut off: the run was stopped</span>;
}

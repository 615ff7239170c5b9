// The models a flow talks to and the tools they are offered, as rows of a <dl>: the pages
// that show a flow's make-up show it alike. `rolePrefix` keeps each page's own names for them.
import { toolOfferText } from './toolOffer.js';

export function ModelsAndTools({ pairs, tools, rolePrefix = '' }) {
  const list = pairs || [];
  return (
    <>
      <div>
        <dt>Models</dt>
        <dd data-role={`${rolePrefix}models`}>{list.length ? list.join(', ') : 'None'}</dd>
      </div>
      <div>
        <dt>Tools</dt>
        <dd data-role={`${rolePrefix}tools`}>{toolOfferText(tools)}</dd>
      </div>
    </>
  );
}

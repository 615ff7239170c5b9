// What the canvas's node and edge drawings read besides their own record: the palette by
// type, each node's id and kind by id, and the lint findings by edge id.
import { createContext, useContext } from 'react';

export const StudioContext = createContext({ index: new Map(), nodeKinds: new Map(), edgeFindings: {} });
export const useStudio = () => useContext(StudioContext);

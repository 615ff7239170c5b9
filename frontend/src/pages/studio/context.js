// What the canvas's node and edge drawings read besides their own record: the palette by
// type, the nodes by id and the lint findings by edge id.
import { createContext, useContext } from 'react';

export const StudioContext = createContext({ index: new Map(), nodesById: new Map(), edgeFindings: {} });
export const useStudio = () => useContext(StudioContext);

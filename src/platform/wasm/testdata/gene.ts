// A gene-shaped module: its top-level code runs in the start function and calls the host, which
// allocates the answer through the exported runtime ("__new").
@external("env", "host_name")
declare function hostName(): string;
@external("env", "host_greet")
declare function hostGreet(name: string): string;
@external("env", "host_tick")
declare function hostTick(): void;

export const TYPE_STRING: u32 = idof<string>();
export let counter: i32 = 0;

const origin: string = hostName();

export function greet(name: string): string {
  return hostGreet(name) + " from " + origin;
}

export function bump(): i32 {
  counter += 1;
  return counter;
}

export function mix(a: i32, b: i64, c: f32, d: f64): f64 {
  return <f64>a + <f64>b + <f64>c + d;
}

export function fail(message: string): void {
  throw new Error(message);
}

// Keeps allocating without ever freeing.
export function bomb(): i32 {
  const keep = new Array<Uint8Array>();
  while (true) keep.push(new Uint8Array(1 << 20));
  return keep.length;
}

export function spin(): void {
  while (true) hostTick();
}

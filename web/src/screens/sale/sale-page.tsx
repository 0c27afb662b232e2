import { Placeholder } from '../placeholder';

export function SalePage({ param }: { param: string }) {
  void param;
  return <Placeholder title="فروش بوفه" />;
}

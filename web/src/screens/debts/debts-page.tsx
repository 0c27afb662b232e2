import { Placeholder } from '../placeholder';

export function DebtsPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="نسیهها" />;
}

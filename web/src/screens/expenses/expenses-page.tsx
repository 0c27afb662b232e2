import { Placeholder } from '../placeholder';

export function ExpensesPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="هزینهها" />;
}

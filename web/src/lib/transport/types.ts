export interface AppEvent {
  event: string;
  id: number;
  payload: unknown;
}
export type EventHandler = (event: AppEvent) => void;
export type Unsubscribe = () => void;
